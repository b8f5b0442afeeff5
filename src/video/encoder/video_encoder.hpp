// VideoEncoder: the output side of Pass 2. It owns the output container and
// file, the opened libx264 or libaom-av1 encoder, the streams carried from the
// input besides the video (audio, subtitles, further video, data, cover art,
// attachments; see carried_streams.hpp) and the frame clock. The output also
// gets the input's chapters and container tags. Frames come one at a time
// with what the caller decided for them (their region-of-interest list and
// whether they are forced key frames); every packet the encoder has ready is
// written at once, so no encoded data waits inside the program. It prints
// nothing: the caller announces what it reports (carried_streams, summary,
// frames_submitted).
//
// Lifecycle: open (file created, streams added) -> write_header ->
// submit_frame / write_carried_packet in input order -> finish (trailer
// written, file closed) -> destroyed. Destroying it without finish closes the
// file without a trailer.
#pragma once

#include <cstdint>
#include <vector>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/container/carried_streams.hpp"
#include "video/container/output_container.hpp"
#include "video/encoder/encoder_frame.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/encoder_settings.hpp"
#include "video/encoder/frame_clock.hpp"

namespace vantor::video {

class VideoEncoder {
public:
    // Creates the output, opens the encoder and adds the video stream and the
    // streams that carry the rest of `input` as plan_streams decides for the
    // output's container and `settings.carriage`; a stream the container
    // cannot hold fails the opening (the checks before Pass 1 report it
    // first). Nothing is written to the file yet.
    static Result<VideoEncoder> open(const EncoderSettings& settings, const AVFormatContext& input);

    VideoEncoder(VideoEncoder&&) noexcept = default;
    VideoEncoder& operator=(VideoEncoder&&) noexcept = default;
    ~VideoEncoder() = default;

    // Writes the container header; frames and packets are taken after it.
    Status write_header();

    // Encodes one decoded frame (left untouched) with the caller's guidance.
    Status submit_frame(const AVFrame& frame, const FrameGuidance& guidance = {});

    // Copies (or converts) one input packet of a carried stream; packets of
    // other streams are ignored.
    Status write_carried_packet(const AVPacket& packet);

    // End of stream to the encoder, last packets, trailer; closes the file.
    Status finish();

    // Whether packets of input stream `input_index` go to the output.
    bool carries_stream(int input_index) const { return carried_.writes(input_index); }
    std::uint32_t frames_submitted() const noexcept { return frames_submitted_; }
    const std::vector<CarriedStream>& carried_streams() const noexcept { return carried_.streams(); }
    // What the encoder line reports; the time base is final once the header is written.
    EncoderSummary summary() const;
    AVRational encoder_time_base() const noexcept { return encoder_time_base_; }
    std::int64_t frame_step() const noexcept { return clock_.frame_step(); }
    // The opened encoder's thread count (0: automatic).
    int encoder_threads() const noexcept { return codec_ ? codec_->thread_count : 0; }

private:
    VideoEncoder() = default;

    // Refuses work before the header, once finish has run (the trailer is
    // written) or after the object was moved from.
    Status check_writable() const;
    // Writes every packet the encoder has ready.
    Status drain_packets();
    // Hands one packet to the muxer; an empty packet is refused.
    Status write_packet(AVPacket& packet);

    // The codec context is declared after the output so that it is freed first.
    av::OutputFormatPtr output_;
    av::CodecContextPtr codec_;
    EncoderSettings settings_;
    std::uint32_t keyint_frames_ = 0;
    unsigned video_stream_index_ = 0;
    AVRational encoder_time_base_{0, 1};
    FrameClock clock_;
    std::uint32_t frames_submitted_ = 0;
    CarriedStreams carried_;
    FrameConverter converter_;
    bool header_written_ = false;
    bool finished_ = false;
};

}  // namespace vantor::video
