/*
 * Checks shortest_float_text in two ways: a table fixes the exact text of chosen values, and
 * random bit patterns must read back through strtof as the same float.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "common/float_text.hpp"

namespace vantor {
namespace {

TEST(ShortestFloatText, prints_the_fewest_digits_in_positional_notation)
{
    // Fewest digits means just enough to read back: the smallest subnormal is about 1.4e-45, yet
    // the single digit of 1e-45 identifies it.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.15f, "0.15"},
        {0.3f, "0.3"},
        {1.0f, "1"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {0.5f, "0.5"},
        {-2.25f, "-2.25"},
        {1e-5f, "0.00001"},
        {1.5e-7f, "0.00000015"},
        {3e20f, "300000000000000000000"},
        {16777216.0f, "16777216"},
        {1.2345678e17f, "123456780000000000"},
        {std::numeric_limits<float>::denorm_min(),
         "0.000000000000000000000000000000000000000000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortest_float_text(c.value), c.text) << c.value;
}

TEST(ShortestFloatText, reads_back_as_the_same_float_without_an_exponent)
{
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random values, so that tiny and huge exponents come up as often
        // as moderate ones.
        const std::uint32_t b = bits(random);
        float value;
        static_assert(sizeof value == sizeof b);
        std::memcpy(&value, &b, sizeof value);
        // NaN would never compare equal to itself.
        if (!std::isfinite(value))
            continue;
        const std::string text = shortest_float_text(value);
        ASSERT_EQ(text.find('e'), std::string::npos) << text;
        // This comparison takes -0 and 0 as equal; the table above checks the sign.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text << " bits " << b;
    }
}

}  // namespace
}  // namespace vantor
