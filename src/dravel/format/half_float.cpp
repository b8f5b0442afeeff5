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

float float_from_half(std::uint16_t half)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t fraction = half & 0x3FFu;
    if (exponent == 0x1Fu)  // infinity or NaN
        return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13));
    if (exponent != 0)
        return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (fraction << 13));
    if (fraction == 0)
        return std::bit_cast<float>(sign);
    // Subnormal half: normalise the fraction into a float's hidden bit.
    int float_exponent = 113;  // 2^-14 = 2^(113 - 127)
    while ((fraction & 0x400u) == 0) {
        fraction <<= 1;
        --float_exponent;
    }
    return std::bit_cast<float>(sign | (static_cast<std::uint32_t>(float_exponent) << 23) |
                                ((fraction & 0x3FFu) << 13));
}

}  // namespace vantor::dravel
