// The frame rate a run goes by. A container's header states an average frame
// rate; FFmpeg also reads one off the packet timestamps. Most of the time the
// stated one is right and is taken exactly as stored. Some muxers state a
// rate the timestamps flatly contradict (a Matroska track announcing one
// frame per millisecond for 30 frames/s content); such a rate would make the
// key-frame interval, the sidecar's timing and the frame estimate tens of
// times too large, so the timestamps' rate is taken instead.
#pragma once

#include <cstdint>

namespace vantor::pipeline {

struct FrameRate {
    std::uint32_t num = 0;
    std::uint32_t den = 0;  // may be 0 in a stated rate
};

// `stated`: the stream's avg_frame_rate; `from_timestamps`: its r_frame_rate
// (0/0, or any denominator 0, when unknown). The stated rate, unchanged,
// unless it is more than twice a known timestamp rate: the timestamps' rate
// is a guess too (variable-rate content, field-coded streams), so only a
// stated rate far above it counts as wrong. A stated 0/0 stays 0/0.
FrameRate stream_frame_rate(FrameRate stated, FrameRate from_timestamps);

}  // namespace vantor::pipeline
