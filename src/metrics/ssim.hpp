// SSIM of the luma plane, computed as FFmpeg's ssim filter computes its
// per-frame "Y" value (the overlapped-block approximation of x264 rather than
// the paper's Gaussian window):
//
//   - the plane is cut into 4x4 blocks from its top-left corner; columns and
//     rows beyond the last whole block are not read;
//   - each window is 2x2 neighbouring blocks, i.e. 8x8 samples, and windows
//     step by 4 samples, so a W x H plane has (W/4 - 1) x (H/4 - 1) windows
//     (integer division);
//   - per window, exact integer sums s1 = sum a, s2 = sum b,
//     ss = sum (a^2 + b^2), s12 = sum a*b over its 64 samples give
//       vars  = 64 ss - s1^2 - s2^2,  covar = 64 s12 - s1 s2,
//       ssim  = (2 s1 s2 + c1) (2 covar + c2) / ((s1^2 + s2^2 + c1) (vars + c2))
//     with c1 = round(0.01^2 * peak^2 * 64) and c2 = round(0.03^2 * peak^2 * 64 * 63);
//   - the frame's SSIM is the mean of its windows.
//
// The four factors are exact 64-bit integers; the product and quotient are
// taken in double. FFmpeg rounds each factor to float and adds a row's
// windows in float (its x86 code in four lanes), so its values agree with
// these to about 1e-6, not bit for bit.
#pragma once

#include <cstdint>

#include "metrics/plane_view.hpp"

namespace vantor::metrics {

// Planes need at least this many samples in each direction for one window.
inline constexpr std::uint32_t ssim_min_side = 8;

// The SSIM of `dist` against `ref` (symmetric in the two); 1 for identical
// planes. The planes must be comparable() and at least ssim_min_side in
// width and height; smaller planes give NaN.
double ssim_y(const PlaneView& ref, const PlaneView& dist);

}  // namespace vantor::metrics
