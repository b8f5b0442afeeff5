// Conversion of 32-bit floats to IEEE 754 half precision by truncation, as the
// sidecar's float16 mode stores d values, and back (exact: every half is a
// float).
//
// The input is clamped to [0, 65504] first, so every result is a finite,
// non-negative half (or a NaN). Bits that do not fit are dropped, never
// rounded: the stored half is never larger than the value it stands for.
#pragma once

#include <cstdint>

namespace vantor::dravel {

// The largest finite half-precision value.
inline constexpr float kHalfMax = 65504.0f;

// A NaN gives 0x7E00 with the input's sign bit; values below 2^-24 give 0.
std::uint16_t half_from_float_truncated(float value);

// The float a half stands for: zeros, subnormals, normals, infinities and
// NaNs (keeping the sign and the top fraction bits) alike.
float float_from_half(std::uint16_t half);

}  // namespace vantor::dravel
