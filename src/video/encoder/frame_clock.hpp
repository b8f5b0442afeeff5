// FrameClock: what pts each frame handed to the encoder gets, and how long a
// packet that the encoder left without a duration lasts. Timestamps are in
// encoder ticks, which are the input video stream's ticks.
//
// A frame keeps its own pts; without one it takes the decoder's best-effort
// timestamp (demuxers such as MPEG program streams stamp only part of the
// packets); without either it continues the previous frame's clock by one
// frame step, and only when nothing is known yet does a plain frame count
// stand in (a count alone would run backwards against stamped neighbours).
//
// Plain numbers only: no FFmpeg here. kNoTimestamp is FFmpeg's AV_NOPTS_VALUE.
#pragma once

#include <cstdint>
#include <limits>

namespace vantor::video {

inline constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// The timing a decoded frame brings along, in input ticks.
struct FrameTimes {
    std::int64_t pts = kNoTimestamp;
    std::int64_t best_effort = kNoTimestamp;
    std::int64_t duration = 0;  // the frame's packet duration; 0 or less: unknown
};

class FrameClock {
public:
    FrameClock() = default;
    // frame_step: one frame in input ticks from the stream's frame rate; 0
    // when the input gives no frame rate.
    explicit FrameClock(std::int64_t frame_step) : frame_step_(frame_step) {}

    // The pts of the next frame; `frames_submitted` counts the frames the
    // encoder accepted before it. Learns the frame length from the frame.
    std::int64_t stamp(const FrameTimes& times, std::uint32_t frames_submitted);

    // The length of one frame for a packet without a duration: the frame
    // rate's step, or else the one learnt from the frames; 0 while unknown.
    std::int64_t packet_duration() const noexcept
    {
        return frame_step_ > 0 ? frame_step_ : observed_step_;
    }

    std::int64_t frame_step() const noexcept { return frame_step_; }

private:
    std::int64_t frame_step_ = 0;
    // The last frame's own duration, or else the distance between the last
    // two timestamps; 0 while unknown.
    std::int64_t observed_step_ = 0;
    std::int64_t last_pts_ = kNoTimestamp;
};

}  // namespace vantor::video
