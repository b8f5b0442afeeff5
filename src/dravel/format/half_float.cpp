#include "dravel/format/half_float.hpp"

#include <bit>

namespace vantor::dravel {

std::uint16_t half_from_float_truncated(float value)
{
    // Only the comparisons clamp, so a NaN passes through unchanged.
    if (value < 0.0f)
        value = 0.0f;
    if (value > kHalfMax)
        value = kHalfMax;

    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent_bits = (bits >> 23) & 0xFFu;
    const std::uint32_t fraction = bits & 0x7FFFFFu;

    if (exponent_bits == 0xFFu)  // NaN; infinities were clamped away
        return static_cast<std::uint16_t>(sign | 0x7E00u);
    if (exponent_bits == 0)  // zero or a float subnormal, far below 2^-24
        return sign;

    const int exponent = static_cast<int>(exponent_bits) - 127;
    if (exponent >= -14) {
        // Normal half; the clamp keeps the exponent at 15 or below.
        const auto half_exponent = static_cast<std::uint32_t>(exponent + 15);
        return static_cast<std::uint16_t>(sign | (half_exponent << 10) | (fraction >> 13));
    }

    // Subnormal half: the value in units of 2^-24 is (1.fraction * 2^23) >> (-exponent - 1).
    const int shift = -exponent - 1;
    if (shift > 23)
        return sign;
    const std::uint32_t significand = fraction | 0x800000u;
    return static_cast<std::uint16_t>(sign | (significand >> shift));
}

}  // namespace vantor::dravel
