// VideoEncoder: the output side of Pass 2. It owns the output container and
// file, the opened libx264 or libaom-av1 encoder (a FrameEncoder), and the
// streams carried from the input besides the video (audio, subtitles, further
// video, data, cover art, attachments; see carried_streams.hpp). The output
// also gets the input's chapters and container tags. Frames come one at a
// time with what the caller decided for them (their region-of-interest list
// and whether they are forced key frames); every packet the encoder has ready
// is written at once, so no encoded data waits inside the program. A run
// encoded in segments writes the packets its segments' encoders made instead
// (write_encoded_video), into an output declared exactly as a whole run
// declares it. It prints nothing: the caller announces what it reports
// (carried_streams, summary, frames_submitted).
//
// Lifecycle: open (file created, streams added) -> write_header ->
// submit_frame / write_carried_packet in input order -> finish (trailer
// written, file closed) -> destroyed. Destroying it without finish closes the
// file without a trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/container/carried_streams.hpp"
#include "video/container/output_container.hpp"
#include "video/encoder/encoder_frame.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/encoder_settings.hpp"
#include "video/encoder/frame_encoder.hpp"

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

    // Writes one video packet encoded elsewhere with these settings, its
    // timestamps in the encoder's time base; `fallback_duration` is the
    // length of a frame for a packet without a duration. Packets from
    // encoders started at different frames can meet with a decode time no
    // later than the one before: with `repair_dts` such a packet is given the
    // next tick instead, as long as that is no later than its presentation
    // time (otherwise the write fails).
    Status write_encoded_video(AVPacket& packet, std::int64_t fallback_duration, bool repair_dts);

    // End of stream to the encoder, last packets, trailer; closes the file.
    Status finish();

    // Whether packets of input stream `input_index` go to the output.
    bool carries_stream(int input_index) const { return carried_.writes(input_index); }
    std::uint32_t frames_submitted() const noexcept
    {
        return coder_ ? coder_->frames_submitted() : 0;
    }
    const std::vector<CarriedStream>& carried_streams() const noexcept
    {
        return carried_.streams();
    }
    // What the encoder line reports; the time base is final once the header is written.
    EncoderSummary summary() const;
    AVRational encoder_time_base() const noexcept
    {
        return coder_ ? coder_->time_base() : AVRational{0, 1};
    }
    std::int64_t frame_step() const noexcept { return coder_ ? coder_->frame_step() : 0; }
    // The opened encoder's thread count (0: automatic).
    int encoder_threads() const noexcept { return coder_ ? coder_->threads() : 0; }

private:
    VideoEncoder() = default;

    // Refuses work before the header, once finish has run (the trailer is
    // written) or after the object was moved from.
    Status check_writable() const;
    // write_encoded_video once the output is known to take it.
    Status write_video(AVPacket& packet, std::int64_t fallback_duration, bool repair_dts);

    // The encoder is declared after the output so that it is freed first.
    av::OutputFormatPtr output_;
    std::optional<FrameEncoder> coder_;
    EncoderSettings settings_;
    unsigned video_stream_index_ = 0;
    CarriedStreams carried_;
    std::int64_t last_video_dts_ = AV_NOPTS_VALUE;
    bool header_written_ = false;
    bool finished_ = false;
};

}  // namespace vantor::video
