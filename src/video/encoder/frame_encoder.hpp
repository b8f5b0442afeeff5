// FrameEncoder: the encoding half of Pass 2, without an output file: the
// opened libx264 or libaom-av1 encoder, the frame clock and the encoder's copy
// of each picture. Every packet the encoder has ready is handed at once to
// the caller's handler, as the encoder made it (timestamps in the encoder's
// time base), with the length one frame lasts for a packet that came without
// a duration. VideoEncoder writes them to its output file; a segment of a run
// encoded on its own keeps them for the join.
//
// Lifecycle: open -> submit_frame ... -> finish (the encoder told the stream
// ended, every delayed packet handed on) -> destroyed.
#pragma once

#include <cstdint>
#include <functional>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/encoder/encoder_frame.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/encoder_settings.hpp"
#include "video/encoder/frame_clock.hpp"

namespace vantor::video {

class FrameEncoder {
public:
    // Gets each packet and the duration for it when it has none (0: unknown).
    using PacketHandler = std::function<Status(AVPacket& packet, std::int64_t fallback_duration)>;

    // `global_header`: the output container wants the parameter sets in its
    // header rather than in the first packet.
    static Result<FrameEncoder> open(const EncoderSettings& settings, bool global_header);

    FrameEncoder(FrameEncoder&&) noexcept = default;
    FrameEncoder& operator=(FrameEncoder&&) noexcept = default;
    ~FrameEncoder() = default;

    // Encodes one decoded frame (left untouched) with the caller's guidance.
    Status submit_frame(const AVFrame& frame, const FrameGuidance& guidance,
                        const PacketHandler& take);

    // End of stream to the encoder and its last packets; once only.
    Status finish(const PacketHandler& take);

    const AVCodecContext& codec() const noexcept { return *codec_; }
    std::uint32_t frames_submitted() const noexcept { return frames_submitted_; }
    std::uint32_t keyint_frames() const noexcept { return keyint_frames_; }
    AVRational time_base() const noexcept { return time_base_; }
    std::int64_t frame_step() const noexcept { return clock_.frame_step(); }
    // The opened encoder's thread count (0: automatic).
    int threads() const noexcept { return codec_ ? codec_->thread_count : 0; }

private:
    FrameEncoder() = default;

    // Hands on every packet the encoder has ready.
    Status drain(const PacketHandler& take);

    av::CodecContextPtr codec_;
    std::uint32_t keyint_frames_ = 0;
    AVRational time_base_{0, 1};
    FrameClock clock_;
    std::uint32_t frames_submitted_ = 0;
    FrameConverter converter_;
    bool finished_ = false;
};

}  // namespace vantor::video
