/*
 * Checks that parse_curve turns rate:quality pairs separated by spaces into points in text order,
 * and returns an error for malformed text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quality/curve_text.hpp"

namespace vantor::quality {
namespace {

TEST(CurveText, points_are_read_in_order)
{
    // Extra spaces at the ends and between points are skipped, and the exponent form 4e3 reads as
    // 4000.
    const auto points = parse_curve("  1200:35.5 2400.25:38  4e3:40.125 ");
    ASSERT_TRUE(points.ok());
    ASSERT_EQ(points->size(), 3u);
    EXPECT_DOUBLE_EQ((*points)[0].rate, 1200.0);
    EXPECT_DOUBLE_EQ((*points)[1].rate, 2400.25);
    EXPECT_DOUBLE_EQ((*points)[2].rate, 4000.0);
    EXPECT_DOUBLE_EQ((*points)[2].quality, 40.125);
}

TEST(CurveText, malformed_points_are_errors)
{
    for (const std::string text : {"1200", "1200:", ":35", "12x0:35", "1200:35:1", "1200;35"})
        EXPECT_FALSE(parse_curve(text).ok()) << text;
}

}  // namespace
}  // namespace vantor::quality
