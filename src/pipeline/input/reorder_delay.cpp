/*
 * Fixes one constant shift from the first packet and the first decoded frame, then subtracts it
 * from every frame given to correct(). The first packet must be noted before the first frame is
 * corrected, since the shift is never worked out again.
 */
#include "pipeline/input/reorder_delay.hpp"

#include <algorithm>

namespace vantor::pipeline {

std::int64_t reorder_delay_shift(std::int64_t first_packet_pts, std::int64_t first_packet_dts,
                                 std::int64_t first_frame_pts, std::int64_t first_frame_time,
                                 int reorder_frames, std::int64_t frame_step)
{
    if (first_packet_pts != AV_NOPTS_VALUE || first_packet_dts == AV_NOPTS_VALUE ||
        first_frame_pts != AV_NOPTS_VALUE || first_frame_time == AV_NOPTS_VALUE ||
        reorder_frames <= 0 || frame_step <= 0)
        return 0;
    const std::int64_t lateness = first_frame_time - first_packet_dts;
    // With a first dts of 0, a first frame time of 3, one reorder frame and a step of 1, the
    // lateness of 3 is capped at 1. A frame time before the dts gives 0.
    return std::clamp<std::int64_t>(lateness, 0, std::int64_t{reorder_frames} * frame_step);
}

void ReorderDelayCorrection::note_packet(const AVPacket& packet)
{
    if (packet_seen_)
        return;
    packet_seen_ = true;
    first_pts_ = packet.pts;
    first_dts_ = packet.dts;
}

void ReorderDelayCorrection::correct(AVFrame& frame, int reorder_frames, std::int64_t frame_step)
{
    if (!decided_) {
        // Set even when the shift turns out to be 0, so timestamps cannot jump partway through the
        // stream.
        decided_ = true;
        const std::int64_t step = frame.pkt_duration > 0 ? frame.pkt_duration : frame_step;
        shift_ = reorder_delay_shift(first_pts_, first_dts_, frame.pts, frame.best_effort_timestamp,
                                     reorder_frames, step);
    }
    if (shift_ == 0)
        return;
    if (frame.pts != AV_NOPTS_VALUE)
        frame.pts -= shift_;
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE)
        frame.best_effort_timestamp -= shift_;
}

}  // namespace vantor::pipeline
