#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/repeated_map.hpp"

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

TEST(MapStats, mean_keeps_values_a_float_sum_would_round_away)
{
    // In floats 2^24 + 1 + 1 stays 2^24 (each +1 rounds away); the exact sum
    // is 2^24 + 2 and the mean 5592406.
    const MapStats s = compute_map_stats(std::vector<float>{16777216.0f, 1.0f, 1.0f});
    EXPECT_EQ(s.mean_d, 5592406.0f);
}

// One test, so the 2^28 values are read only three times (mean, skip counts,
// auto-tune's variance): it runs under the sanitizers too.
TEST(MapStats, statistics_and_auto_tune_stay_exact_over_hundreds_of_millions_of_values)
{
    const RepeatedMap maps;
    const std::span<const float> map = maps.one_map();
    std::uint64_t below_mean = 0;
    std::uint64_t below_half = 0;
    float largest = 0.0f;
    for (float v : map) {
        below_mean += 4 * static_cast<std::int64_t>(v) < RepeatedMap::kMeanTimes4 ? 1 : 0;
        below_half += 8 * static_cast<std::int64_t>(v) < RepeatedMap::kMeanTimes4 ? 1 : 0;
        largest = std::max(largest, v);
    }
    const std::uint64_t n = std::uint64_t{RepeatedMap::kMaps} * RepeatedMap::kBlocks;
    const auto percent = [n](std::uint64_t count_per_map) {
        return static_cast<float>(count_per_map * RepeatedMap::kMaps) / static_cast<float>(n) *
               100.0f;
    };

    const MapStats s = compute_map_stats(maps);
    EXPECT_EQ(s.mean_d, 48571.0f);
    EXPECT_EQ(s.d_max, largest);
    EXPECT_EQ(s.skip_1_0x, percent(below_mean));
    EXPECT_EQ(s.skip_0_5x, percent(below_half));
    // What the same values give in a single short map.
    const MapStats short_run = compute_map_stats(map);
    EXPECT_EQ(short_run.mean_d, 48571.0f);

    // The variance of 4096 copies of a map is the variance of the map, which
    // a float sum that stops taking in terms would miss by far.
    const qp::StrengthSettings once = tuned_settings(map, short_run);
    const qp::StrengthSettings repeated = tuned_settings(maps, s);
    EXPECT_EQ(repeated.strength, once.strength);
    EXPECT_EQ(repeated.adaptive_range, once.adaptive_range);
    // Values spread evenly over 0..97142 around their mean give cv about 0.58
    // and r about 0.5, so s is about 0.54 and the strength about 0.31.
    EXPECT_GT(once.strength, 0.3f);
    EXPECT_LT(once.strength, 0.32f);
}

TEST(MapStats, mean_does_not_depend_on_how_the_values_are_split_into_maps)
{
    std::vector<float> values(300007);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.1f * static_cast<float>(i % 977) + 1e-3f * static_cast<float>(i % 13);
    const float whole = compute_map_stats(values).mean_d;
    for (std::size_t blocks : {1u, 7u, 4096u, 65536u, 100000u}) {
        const auto maps = static_cast<std::uint32_t>((values.size() + blocks - 1) / blocks);
        EXPECT_EQ(compute_map_stats(InMemoryMaps(values, maps, blocks)).mean_d, whole) << blocks;
    }
}

TEST(MapStats, maximum_ignores_nan_wherever_it_stands)
{
    EXPECT_EQ(compute_map_stats(std::vector<float>{kNaN, 2.0f, 1.0f}).d_max, 2.0f);
    EXPECT_EQ(compute_map_stats(std::vector<float>{1.0f, kNaN, 3.0f}).d_max, 3.0f);
    EXPECT_EQ(compute_map_stats(std::vector<float>{kNaN}).d_max, 0.0f);
}

}  // namespace
}  // namespace vantor::pipeline
