// VideoEncoder: the output side of Pass 2. It owns the output container and
// file, the opened libx264 or libaom-av1 encoder, the copied audio streams and
// the GOP control state. Frames are submitted one at a time with their
// region-of-interest inputs; every packet the encoder has ready is written at
// once, so no encoded data waits inside the program.
//
// Lifecycle: open (file created, header written) -> submit_frame /
// write_audio_packet in input order -> finish (trailer) -> destroyed (file
// closed). Destroying it without finish leaves the file without a trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "qp/mapper/roi_list.hpp"
#include "video/encoder/encoder_frame.hpp"
#include "video/encoder/gop_controller.hpp"
#include "video/encoder/source_description.hpp"

namespace vantor::video {

struct EncoderSettings {
    std::string output_path;
    std::string encoder_name;  // "libx264" or "libaom-av1"
    std::uint32_t crf = 23;
    float keyint = 0.0f;       // seconds; <= 0 leaves the interval to the encoder
    float epsilon = 0.0f;      // > 0 switches GOP control on
    std::uint32_t kmax = 300;
    // Encoder threads; 0 lets the encoder use one per core. Output bytes
    // depend on it, so a fixed count makes them the same on every machine.
    std::uint32_t threads = 0;
    std::uint32_t width = 0;   // picture size found by Pass 1
    std::uint32_t height = 0;
    std::uint32_t frame_rate_num = 0;  // input avg_frame_rate as reported; den may be 0
    std::uint32_t frame_rate_den = 0;
    AVRational input_time_base{0, 1};  // the input video stream's time_base
    int input_video_index = -1;        // its index; -1: no stream to take tags from
    // Aspect, colour description, side data and pixel format for the output.
    SourceDescription source;
};

struct AudioStreamMap {
    std::uint64_t input_index;
    std::uint64_t output_index;
    AVRational input_time_base;
};

class VideoEncoder {
public:
    // Creates the output, opens the encoder, adds the audio copy streams of
    // `input`, writes the header and prints the audio and encoder lines.
    static Result<VideoEncoder> open(const EncoderSettings& settings, const AVFormatContext& input);

    VideoEncoder(VideoEncoder&&) noexcept = default;
    VideoEncoder& operator=(VideoEncoder&&) noexcept = default;
    ~VideoEncoder() = default;

    // Encodes one decoded frame (left untouched). `roi` is used only when
    // roi.map is non-empty or has_map is set; a frame without a map gets no
    // region-of-interest side data.
    Status submit_frame(const AVFrame& frame, bool has_map, const qp::RoiInputs& roi,
                        float frame_mean);

    // Copies one input packet of a copied audio stream; other packets are ignored.
    Status write_audio_packet(const AVPacket& packet, int input_stream_index);

    // End of stream to the encoder, last packets, trailer, "Encoded {} frames".
    Status finish();

    bool copies_audio_stream(int input_index) const;
    std::uint32_t frames_submitted() const noexcept { return frames_submitted_; }
    const std::vector<AudioStreamMap>& audio_streams() const noexcept { return audio_streams_; }
    AVRational encoder_time_base() const noexcept { return encoder_time_base_; }
    std::int64_t frame_step() const noexcept { return frame_step_; }
    // The opened encoder's thread count (0: automatic).
    int encoder_threads() const noexcept { return codec_ ? codec_->thread_count : 0; }

private:
    VideoEncoder() = default;

    // Refuses work once finish has run (the trailer is written) or after the
    // object was moved from.
    Status check_writable() const;
    // Writes every packet the encoder has ready.
    Status drain_packets();
    // Hands one packet to the muxer; an empty packet is refused.
    Status write_packet(AVPacket& packet);

    // The codec context is declared after the output so that it is freed first.
    av::OutputFormatPtr output_;
    av::CodecContextPtr codec_;
    unsigned video_stream_index_ = 0;
    AVRational encoder_time_base_{0, 1};
    AVRational input_time_base_{0, 1};
    std::int64_t frame_step_ = 0;
    // Stands in for frame_step_ when the input gives no frame rate (then 0):
    // the last submitted frame's own duration, or else the distance between
    // the last two submitted timestamps, in encoder ticks; 0 while unknown.
    std::int64_t observed_step_ = 0;
    std::int64_t last_pts_ = AV_NOPTS_VALUE;
    std::uint32_t frames_submitted_ = 0;
    std::vector<AudioStreamMap> audio_streams_;
    GopController gop_{0.0f, 300};
    FrameConverter converter_;
    bool finished_ = false;
};

}  // namespace vantor::video
