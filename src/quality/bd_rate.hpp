// Bjontegaard delta rate: the mean difference in bit rate between two
// rate-quality curves at equal quality. Each curve's log-rate is interpolated
// as a function of quality with PCHIP, both are integrated exactly over the
// quality range the two curves share, and the mean log difference is turned
// into a percentage: negative means the test curve needs fewer bits than the
// anchor for the same quality.
//
// Pure computation; the points come from whatever measured them.
#pragma once

#include <span>
#include <vector>

#include "common/error.hpp"

namespace vantor::quality {

struct RatePoint {
    double rate;     // bits (or bits per second); must be > 0
    double quality;  // PSNR, SSIM, VMAF, ...: larger is better
};

// At least this many points per curve.
inline constexpr std::size_t kMinCurvePoints = 4;

// BD-rate of `test` against `anchor` in percent. Errors: fewer than four
// points, a rate not above 0, a value that is not finite, two points of one
// curve with the same quality, or quality ranges that do not overlap.
Result<double> bd_rate_percent(std::span<const RatePoint> anchor, std::span<const RatePoint> test);

}  // namespace vantor::quality
