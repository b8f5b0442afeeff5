#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/passes/map_stats.hpp"

namespace vantor::pipeline {
namespace {

struct TuneCase {
    const char* what;
    std::vector<float> values;
    std::string printed_strength;
    std::string printed_range;
};

TEST(AutoTune, chooses_strength_and_range_from_the_statistics)
{
    const TuneCase cases[] = {
        // s = 0.5: the strength lies just below 0.325 in floats and must print 0.32.
        {"all 5.0", {5, 5, 5, 5}, "0.32", "0.50"},
        {"0 0 10 30", {0, 0, 10, 30}, "0.23", "0.39"},
        // s just below 1: both end just above their lower limits.
        {"0 0 0 100", {0, 0, 0, 100}, "0.15", "0.30"},
        // Mean 0.25 is below 1, so the spread is divided by 1, not by the mean:
        // cv 0.25, s 0.375 (dividing by the mean would give 0.24 and 0.40).
        {"small values", {0, 0.5f}, "0.37", "0.55"},
        {"no maps", {}, "0.30", "0.50"},
        {"nothing changed", {0, 0, 0}, "0.30", "0.50"},
    };
    for (const TuneCase& c : cases) {
        const MapStats stats = compute_map_stats(c.values);
        const qp::StrengthSettings tuned = tuned_settings(c.values, stats);
        EXPECT_TRUE(tuned.adaptive) << c.what;
        EXPECT_TRUE(tuned.temporal) << c.what;
        EXPECT_EQ(auto_tune_line(tuned, 0.15f, 0.67f),
                  "Auto-tune: strength=" + c.printed_strength +
                      " (was 0.15), adaptive_range=" + c.printed_range + " (was 0.67)")
            << c.what;
    }
}

TEST(AutoTune, stays_inside_its_limits_at_the_extremes)
{
    const std::vector<float> spiky = {0, 0, 0, 100};
    const qp::StrengthSettings near_limits = tuned_settings(spiky, compute_map_stats(spiky));
    EXPECT_GT(near_limits.strength, 0.15f);
    EXPECT_LT(near_limits.strength, 0.16f);
    EXPECT_GT(near_limits.adaptive_range, 0.3f);
    EXPECT_LT(near_limits.adaptive_range, 0.31f);

    // cv = 3 pushes s to 1.55; unclamped, the strength would go negative.
    const std::vector<float> wild = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1000};
    const qp::StrengthSettings clamped = tuned_settings(wild, compute_map_stats(wild));
    EXPECT_EQ(clamped.strength, 0.15f);
    EXPECT_EQ(clamped.adaptive_range, 0.3f);
}

TEST(AutoTune, line_shows_the_configured_values_after_was)
{
    const std::vector<float> values = {0, 0, 10, 30};
    const MapStats stats = compute_map_stats(values);
    const qp::StrengthSettings tuned = tuned_settings(InMemoryMaps(values), stats);
    EXPECT_EQ(auto_tune_line(tuned, 0.5f, 0.3f),
              "Auto-tune: strength=0.23 (was 0.50), adaptive_range=0.39 (was 0.30)");
    EXPECT_TRUE(tuned.adaptive);
    EXPECT_TRUE(tuned.temporal);
}

}  // namespace
}  // namespace vantor::pipeline
