/*
 * Checks the truncating float-to-half conversion in two ways: a table of exact bit patterns for
 * edge cases, and a sweep over the finite range. The sweep decodes each result with its own
 * decoder, half_value, and so does not depend on the library's inverse.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/format/half_float.hpp"

namespace vantor::dravel {
namespace {

// Valid for finite halves only, as exponent 31 gets no special treatment. Exponent 0 has no
// implicit leading 1024. 0x34CC has exponent 13 and fraction 204, giving 1228 / 4096 = 0.2998,
// while 0x34CD gives 0.30005, already above 0.3.
double half_value(std::uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F;
    const int fraction = half & 0x3FF;
    const double magnitude =
        exponent == 0 ? std::ldexp(fraction, -24) : std::ldexp(1024 + fraction, exponent - 25);
    return (half & 0x8000) ? -magnitude : magnitude;
}

struct HalfCase {
    const char* what;
    float input;
    std::uint16_t expected;
};

TEST(HalfFromFloat, truncates_clamps_and_keeps_nan)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HalfCase cases[] = {
        {"one", 1.0f, 0x3C00},
        {"0.3 truncated, not rounded up to 0x34CD", 0.3f, 0x34CC},
        {"just below 2050 truncates to 2048", std::nextafter(2050.0f, 0.0f), 0x6800},
        {"largest finite half", 65504.0f, 0x7BFF},
        {"above 65504 clamps", 65520.0f, 0x7BFF},
        {"far above clamps", 1e30f, 0x7BFF},
        {"infinity clamps", std::numeric_limits<float>::infinity(), 0x7BFF},
        {"negative clamps to +0", -3.0f, 0x0000},
        {"negative infinity clamps to +0", -std::numeric_limits<float>::infinity(), 0x0000},
        {"zero", 0.0f, 0x0000},
        {"3e-8 is below 2^-24", 3e-8f, 0x0000},
        {"6e-8 is the smallest subnormal", 6e-8f, 0x0001},
        {"2^-24 exactly", std::ldexp(1.0f, -24), 0x0001},
        {"float subnormal", std::numeric_limits<float>::denorm_min(), 0x0000},
        {"just below 2^-14 is the largest subnormal", std::nextafter(std::ldexp(1.0f, -14), 0.0f),
         0x03FF},
        {"2^-14 is the smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"2^-15 is a subnormal", std::ldexp(1.0f, -15), 0x0200},
        {"NaN", nan, 0x7E00},
        {"negative NaN keeps its sign", -nan, 0xFE00},
    };
    for (const HalfCase& c : cases)
        EXPECT_EQ(half_from_float_truncated(c.input), c.expected) << c.what;
}

// Truncation means: the half never exceeds the value and the next half up does.
TEST(HalfFromFloat, is_the_largest_half_not_above_the_value_across_the_range)
{
    // Steps through float bit patterns, not values, so small magnitudes are sampled as densely as
    // large ones. A normal half covers 8192 patterns, so a stride of 4099 skips none below 0x7BFF.
    for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(65504.0f); bits += 4099) {
        const float value = std::bit_cast<float>(bits);
        const std::uint16_t half = half_from_float_truncated(value);
        ASSERT_LT(half, 0x7C00) << value;
        ASSERT_LE(half_value(half), value) << value;
        // The pattern after 0x7BFF is infinity, which half_value cannot decode.
        if (half < 0x7BFF) {
            ASSERT_GT(half_value(static_cast<std::uint16_t>(half + 1)), value) << value;
        }
    }
}

}  // namespace
}  // namespace vantor::dravel
