// PSNR of the luma plane, computed as FFmpeg's psnr filter computes its
// per-frame "psnr_y": the exact sum of squared sample differences (64-bit
// integers), the mean squared error as that sum divided by width x height in
// double, and 10 * log10(peak^2 / mse) with peak = 2^depth - 1 (255 at 8
// bits, 1023 at 10). Identical planes give +infinity.
#pragma once

#include <cstdint>

#include "metrics/plane_view.hpp"

namespace vantor::metrics {

// The exact sum of (ref - dist)^2 over every sample; the planes must be
// comparable().
std::uint64_t squared_error_sum(const PlaneView& ref, const PlaneView& dist);

// 10 * log10(peak^2 / mse) in dB; +infinity when mse is 0.
double psnr_from_mse(double mse, std::uint32_t peak);

// The PSNR in dB of `dist` against `ref`; the planes must be comparable().
double psnr_y(const PlaneView& ref, const PlaneView& dist);

}  // namespace vantor::metrics
