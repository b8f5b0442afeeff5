// Pooling per-frame scores into what the report shows: the mean over all
// frames and the worst second.
//
// SSIM and VMAF scores are pooled by their arithmetic mean. PSNR is pooled
// the way FFmpeg's psnr filter pools its average: the frames' mean squared
// errors are averaged and the mean is turned back into dB, so a few identical
// frames (infinite PSNR) do not make the mean infinite; only a run whose every
// frame is identical has a mean of +infinity. (Each frame's error is taken
// back from its dB value, 10^(-psnr/10) relative to the peak, which costs at
// most a few units in the last place.)
//
// Seconds are counted from the first frame's time: second k holds the frames
// whose time t satisfies k <= t - t0 < k + 1 (frames before t0 count in
// second 0); the last second may hold less than a second of frames. The
// worst second is the one whose pooled score is lowest; of equal ones, the
// earliest.
#pragma once

#include <cstddef>
#include <span>

#include "metrics/metric.hpp"

namespace vantor::metrics {

struct WorstSecond {
    double start_s = 0.0;  // seconds from the first frame, a whole number
    double score = 0.0;
    std::size_t frames = 0;
};

struct QualitySummary {
    Metric metric = Metric::psnr_y;
    std::size_t frames = 0;
    double mean = 0.0;  // NaN without frames
    WorstSecond worst{};
};

// `scores[i]` belongs to the frame shown at `times_s[i]` seconds; the spans
// have the same length.
QualitySummary summarize(Metric metric, std::span<const double> scores,
                         std::span<const double> times_s);

}  // namespace vantor::metrics
