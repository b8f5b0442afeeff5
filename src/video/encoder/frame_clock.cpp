/*
 * Picks each frame's pts and learns the step that continues the clock, so calls must follow the
 * order of submission.
 */
#include "video/encoder/frame_clock.hpp"

namespace vantor::video {

std::int64_t FrameClock::stamp(const FrameTimes& times, std::uint32_t frames_submitted)
{
    // The learnt step wins here, whereas packet_duration() prefers the frame rate's step.
    const std::int64_t step = observed_step_ > 0 ? observed_step_ : frame_step_;
    std::int64_t pts = 0;
    if (times.pts != kNoTimestamp)
        pts = times.pts;
    else if (times.best_effort != kNoTimestamp)
        pts = times.best_effort;
    else if (last_pts_ != kNoTimestamp && step > 0)
        pts = last_pts_ + step;
    else
        pts = std::int64_t{frames_submitted};

    if (times.duration > 0)
        observed_step_ = times.duration;
    else if (last_pts_ != kNoTimestamp && pts > last_pts_)
        observed_step_ = pts - last_pts_;
    last_pts_ = pts;
    return pts;
}

}  // namespace vantor::video
