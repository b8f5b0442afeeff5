/*
 * Checks piecewise cubic interpolation. pchip_slopes runs first, and its slopes then go with the
 * same x and y into pchip_value and pchip_integral.
 */
#include <vector>

#include <gtest/gtest.h>

#include "quality/pchip.hpp"

namespace vantor::quality {
namespace {

TEST(Pchip, slopes_and_integral_of_a_step_match_the_hand_computation)
{
    // Secants 1, 0, 1: the flat middle piece forces zero slopes at nodes 1
    // and 2; the ends take the three-point slope (3*1 - 0)/2 = 1.5. Pieces
    // integrate to 0.5 + 1.5/12, 1 and 1.5 - 1.5/12: 3 in all.
    const std::vector<double> x = {0, 1, 2, 3};
    const std::vector<double> y = {0, 1, 1, 2};
    const std::vector<double> slopes = pchip_slopes(x, y);
    const std::vector<double> expected = {1.5, 0.0, 0.0, 1.5};
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_DOUBLE_EQ(slopes[i], expected[i]) << i;
    EXPECT_NEAR(pchip_integral(x, y, slopes, 0.0, 3.0), 3.0, 1e-12);
    // The first piece alone: 0.5 + 1.5/12 = 0.625.
    EXPECT_NEAR(pchip_integral(x, y, slopes, 0.0, 1.0), 0.625, 1e-12);
    // Both bounds lie inside the flat middle piece, where y is 1, so the integral is the width
    // 0.5.
    EXPECT_NEAR(pchip_integral(x, y, slopes, 1.25, 1.75), 0.5, 1e-12);
}

TEST(Pchip, monotone_data_gives_no_overshoot)
{
    const std::vector<double> x = {0, 1, 2, 3, 4, 5};
    // Flat, then steep, then flat again: a cubic that ignored monotonicity could dip below 0 or
    // rise above 1 here.
    const std::vector<double> y = {0, 0, 0.1, 1, 1, 1};
    const std::vector<double> slopes = pchip_slopes(x, y);
    double previous = 0.0;
    for (int i = 0; i <= 500; ++i) {
        const double v = pchip_value(x, y, slopes, i / 100.0);
        EXPECT_GE(v, previous - 1e-15) << i;
        EXPECT_LE(v, 1.0 + 1e-15) << i;
        previous = v;
    }
}

TEST(Pchip, straight_line_is_reproduced_and_integrated_exactly)
{
    // Uneven spacing shows that the slopes allow for interval width. The bounds 1.5 and 9 used
    // below fall between nodes, so the first and last pieces are integrated only in part.
    const std::vector<double> x = {1, 2, 4, 7, 11};
    std::vector<double> y;
    for (double v : x)
        y.push_back(3.0 * v - 2.0);
    const std::vector<double> slopes = pchip_slopes(x, y);
    for (double s : slopes)
        EXPECT_NEAR(s, 3.0, 1e-12);
    EXPECT_NEAR(pchip_value(x, y, slopes, 5.5), 14.5, 1e-12);
    // Integral of 3x - 2 from 1.5 to 9.
    EXPECT_NEAR(pchip_integral(x, y, slopes, 1.5, 9.0), 1.5 * (81.0 - 2.25) - 2.0 * 7.5, 1e-9);
}

}  // namespace
}  // namespace vantor::quality
