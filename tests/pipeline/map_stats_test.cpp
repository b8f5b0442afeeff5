#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/map_stats.hpp"

namespace vantor::pipeline {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct StatsCase {
    const char* what;
    std::vector<float> values;
    MapStats expected;
};

TEST(MapStats, summarises_value_lists)
{
    const StatsCase cases[] = {
        {"empty", {}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"all equal: nothing strictly below the mean", {5, 5, 5, 5}, {5.0f, 5.0f, 0.0f, 0.0f}},
        {"0 0 10 30", {0, 0, 10, 30}, {10.0f, 30.0f, 50.0f, 50.0f}},
        {"0 0 0 100", {0, 0, 0, 100}, {25.0f, 100.0f, 75.0f, 75.0f}},
        // Half the mean is 1; the value 1 equals it and is not counted.
        {"value at half the mean", {1, 2, 3}, {2.0f, 3.0f, 1.0f / 3.0f * 100.0f, 0.0f}},
        // The maximum starts from 0, so a list of negatives has d_max 0.
        {"negatives", {-1, -3}, {-2.0f, 0.0f, 50.0f, 50.0f}},
    };
    for (const StatsCase& c : cases) {
        const MapStats s = compute_map_stats(c.values);
        EXPECT_EQ(s.mean_d, c.expected.mean_d) << c.what;
        EXPECT_EQ(s.d_max, c.expected.d_max) << c.what;
        EXPECT_EQ(s.skip_1_0x, c.expected.skip_1_0x) << c.what;
        EXPECT_EQ(s.skip_0_5x, c.expected.skip_0_5x) << c.what;
    }
}

TEST(MapStats, sums_in_single_precision_in_index_order)
{
    // In floats 2^24 + 1 + 1 stays 2^24 (each +1 rounds away); a double or
    // pairwise sum would give 2^24 + 2 and a mean of 5592406.
    const MapStats s = compute_map_stats(std::vector<float>{16777216.0f, 1.0f, 1.0f});
    EXPECT_EQ(s.mean_d, 16777216.0f / 3.0f);
    EXPECT_NE(s.mean_d, 5592406.0f);
}

TEST(MapStats, maximum_ignores_nan_wherever_it_stands)
{
    EXPECT_EQ(compute_map_stats(std::vector<float>{kNaN, 2.0f, 1.0f}).d_max, 2.0f);
    EXPECT_EQ(compute_map_stats(std::vector<float>{1.0f, kNaN, 3.0f}).d_max, 3.0f);
    EXPECT_EQ(compute_map_stats(std::vector<float>{kNaN}).d_max, 0.0f);
}

}  // namespace
}  // namespace vantor::pipeline
