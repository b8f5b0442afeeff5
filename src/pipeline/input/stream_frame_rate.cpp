/*
 * Compares two frame rates as frames per second and returns one of them unaltered.
 */
#include "pipeline/input/stream_frame_rate.hpp"

namespace vantor::pipeline {

FrameRate stream_frame_rate(FrameRate stated, FrameRate from_timestamps)
{
    if (from_timestamps.num == 0 || from_timestamps.den == 0)
        return stated;
    const double stated_fps =
        static_cast<double>(stated.num) / static_cast<double>(stated.den == 0 ? 1 : stated.den);
    const double timestamp_fps =
        static_cast<double>(from_timestamps.num) / static_cast<double>(from_timestamps.den);
    // 1000/1 against 30/1 gives the timestamps' rate, since 1000 > 60; 60/1 against 30/1 is
    // exactly twice, so the stated rate stays.
    return stated_fps > 2.0 * timestamp_fps ? from_timestamps : stated;
}

}  // namespace vantor::pipeline
