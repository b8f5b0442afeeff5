/*
 * Checks how each encoded frame is paired with its change map and its strength. temporal_factors
 * turns the mean of each map into a multiplier, and FramePlanner then hands out one plan per call,
 * combining the base strength with the factor for that frame. The first frame has no predecessor
 * to be measured against, so map i belongs to frame i + 1, and N frames seen mean N - 1 maps. The
 * planner keeps a cursor, so the order of next_frame calls decides which map comes out.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "qp/mapper/frame_planner.hpp"

namespace vantor::qp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Six maps of two blocks with means 0, 10, 20, 40, 60, 100 (7 frames seen).
const std::vector<float> kSixMaps = {0.0f,  0.0f,  0.0f,  20.0f, 20.0f,  20.0f,
                                     30.0f, 50.0f, 60.0f, 60.0f, 100.0f, 100.0f};

// The factor is 2 / (mean / sequence mean + 1), held within 0.5 to 1.5. A mean of 10 against 20
// gives 2 / 1.5 = 4/3; a mean of 0 would give 2 and is cut to 1.5; a mean of 100 would give 1/3
// and is raised to 0.5.
TEST(TemporalFactors, follow_the_frame_mean_against_the_sequence_mean)
{
    EXPECT_EQ(temporal_factors(kSixMaps, 7, 2, 20.0f),
              (std::vector<float>{1.5f, 4.0f / 3.0f, 1.0f, 2.0f / 3.0f, 0.5f, 0.5f}));
}

// The sequence mean is a divisor, so zero, negative and NaN values must yield neutral factors,
// still one per map.
TEST(TemporalFactors, no_sequence_mean_gives_one_each)
{
    for (float mean_d : {0.0f, -5.0f, kNaN}) {
        SCOPED_TRACE(testing::Message() << "mean_d " << mean_d);
        EXPECT_EQ(temporal_factors(kSixMaps, 7, 2, mean_d), std::vector<float>(6, 1.0f));
    }
}

TEST(TemporalFactors, count_follows_frames_seen_and_available_values)
{
    struct Case {
        const char* what;
        std::size_t values;
        std::uint32_t frames_seen, blocks_per_map;
        std::vector<float> factors;
    };
    // The count is the smaller of frames seen minus one and the slices that the values can fill, a
    // partial last slice included. Seven values in twos make four slices, and the last one gives 2
    // / (30/20 + 1) = 0.8.
    const Case cases[] = {
        {"no frames", 12, 0, 2, {}},
        {"one frame, no map", 12, 1, 2, {}},
        {"fewer frames than maps", 12, 3, 2, {1.5f, 4.0f / 3.0f}},
        {"more frames than maps", 12, 50, 2, {1.5f, 4.0f / 3.0f, 1.0f, 2.0f / 3.0f, 0.5f, 0.5f}},
        // The last slice holds one value (30) and is averaged over that one.
        {"ragged last map", 7, 7, 2, {1.5f, 4.0f / 3.0f, 1.0f, 2.0f / (30.0f / 20.0f + 1.0f)}},
        {"empty maps", 12, 7, 0, {}},
        {"no values", 0, 7, 2, {}},
        // Must end at the values, not walk four billion empty slices.
        {"huge frame count",
         12,
         std::numeric_limits<std::uint32_t>::max(),
         2,
         {1.5f, 4.0f / 3.0f, 1.0f, 2.0f / 3.0f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A view of the first values only, so one set of maps serves all the lengths.
        const std::span<const float> maps(kSixMaps.data(), c.values);
        EXPECT_EQ(temporal_factors(maps, c.frames_seen, c.blocks_per_map, 20.0f), c.factors);
    }
}

TEST(TemporalFactors, non_numeric_means_stay_usable)
{
    const std::vector<float> maps = {kNaN, 1.0f, kInf, 1.0f, 20.0f, 20.0f};
    // A NaN mean keeps the run's strength; an infinite one is as busy as it gets.
    EXPECT_EQ(temporal_factors(maps, 4, 2, 20.0f), (std::vector<float>{1.0f, 0.5f, 1.0f}));
    // With an infinite sequence mean, infinity over infinity is NaN and gives 1, while 20 over
    // infinity is 0 and gives the upper limit 1.5.
    EXPECT_EQ(temporal_factors(maps, 4, 2, kInf), (std::vector<float>{1.0f, 1.0f, 1.5f}));
}

// Compares a plan with the expected map and numbers; a null map means that the plan must report
// none.
void expect_plan(const FramePlan& plan, const float* map, std::size_t map_size, float strength,
                 float mean)
{
    EXPECT_EQ(plan.has_map, map != nullptr);
    // The map is compared by address, which proves that the plan views the caller's values at the
    // right offset. For an empty map the pointer is compared with itself, so its value does not
    // matter.
    EXPECT_EQ(plan.map.data(), map_size == 0 ? plan.map.data() : map);
    EXPECT_EQ(plan.map.size(), map_size);
    EXPECT_EQ(plan.frame_strength, strength);
    EXPECT_EQ(plan.frame_mean, mean);
}

TEST(FramePlanner, a_frame_gets_the_map_measured_on_it_and_its_factor)
{
    const std::vector<float> maps = {2.0f, 4.0f, 10.0f, 10.0f, 0.0f, 1.0f};
    const std::vector<float> factors = {1.5f, 1.0f, 0.5f};
    FramePlanner planner(maps, 4, 2, 0.4f, factors);

    {
        SCOPED_TRACE("frame 0: nothing to measure against");
        expect_plan(planner.next_frame(), nullptr, 0, 0.4f, 0.0f);
    }
    {
        SCOPED_TRACE("frame 1");
        expect_plan(planner.next_frame(), &maps[0], 2, 0.4f * 1.5f, 3.0f);
    }
    {
        SCOPED_TRACE("frame 2");
        expect_plan(planner.next_frame(), &maps[2], 2, 0.4f * 1.0f, 10.0f);
    }
    {
        SCOPED_TRACE("drained frame");
        // A drained frame gets the base strength 0.4, without the factor of the frame before it.
        expect_plan(planner.drained_frame(), nullptr, 0, 0.4f, 0.0f);
    }
    {
        SCOPED_TRACE("frame 3: the drained frame did not move the cursor");
        expect_plan(planner.next_frame(), &maps[4], 2, 0.4f * 0.5f, 0.5f);
    }
    // Past the last map the last factor, 0.5, stays in force, although there is no map any more.
    for (int extra = 0; extra < 2; ++extra) {
        SCOPED_TRACE(testing::Message() << "extra frame " << extra << ": last factor");
        expect_plan(planner.next_frame(), nullptr, 0, 0.4f * 0.5f, 0.0f);
    }
}

TEST(FramePlanner, temporal_strength_is_clamped_but_plain_strength_is_not)
{
    const std::vector<float> maps = {1.0f, 1.0f, 1.0f, 1.0f};
    struct Case {
        const char* what;
        float strength;
        std::vector<float> factors;
        float first, later;
    };
    // The clamp to 0..1 belongs to the multiplication by a factor. Frame 0 has no factor and
    // drained frames take none, so both show the base strength even when it is -0.3.
    const Case cases[] = {
        {"0.8 x 1.5 clamps to 1", 0.8f, {1.5f, 1.5f}, 0.8f, 1.0f},
        {"negative clamps to 0", -0.3f, {1.0f, 1.0f}, -0.3f, 0.0f},
        {"no factors: above 1 used as is", 1.7f, {}, 1.7f, 1.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramePlanner planner(maps, 3, 2, c.strength, c.factors);
        EXPECT_EQ(planner.next_frame().frame_strength, c.first);
        // Two maps serve frames 1 and 2; the third call runs past them and must keep the clamped
        // value.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(planner.next_frame().frame_strength, c.later);
        EXPECT_EQ(planner.drained_frame().frame_strength, c.strength);
    }
}

TEST(FramePlanner, no_maps_without_analysed_frames)
{
    const std::vector<float> maps = {5.0f, 5.0f};
    // Zero is tested besides one because subtracting one from an unsigned zero would wrap to a
    // huge map count.
    for (std::uint32_t frames_seen : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "frames seen " << frames_seen);
        FramePlanner planner(maps, frames_seen, 2, 0.15f, {});
        for (int i = 0; i < 3; ++i) {
            const FramePlan plan = planner.next_frame();
            EXPECT_FALSE(plan.has_map);
            EXPECT_TRUE(plan.map.empty());
            EXPECT_EQ(plan.frame_mean, 0.0f);
        }
    }
}

TEST(FramePlanner, a_planner_started_later_goes_on_as_one_that_planned_every_frame_before)
{
    const std::vector<float> maps = {2.0f, 4.0f, 10.0f, 10.0f, 0.0f, 1.0f, 8.0f, 8.0f, 3.0f, 5.0f};
    const std::vector<float> factors = {1.5f, 1.0f, 0.5f, 0.75f};
    const InMemoryMaps sequence(maps, 5, 2);
    // Five frames seen give maps to frames 1 to 4. Starts 0 to 7 therefore cover the frame without
    // a predecessor, the mapped frames, the change to frames without maps and starts wholly beyond
    // it.
    for (std::uint64_t first = 0; first <= 7; ++first) {
        SCOPED_TRACE(testing::Message() << "started at frame " << first);
        FramePlanner whole(sequence, 0.4f, factors);
        for (std::uint64_t f = 0; f < first; ++f)
            whole.next_frame();
        FramePlanner later(sequence, 0.4f, factors, first);
        for (int f = 0; f < 4; ++f) {
            const FramePlan a = whole.next_frame();
            const FramePlan b = later.next_frame();
            EXPECT_EQ(b.has_map, a.has_map);
            // Both planners read the same sequence object, so equal addresses mean the same map
            // and not just equal values.
            EXPECT_EQ(b.map.data(), a.map.data());
            EXPECT_EQ(b.map.size(), a.map.size());
            EXPECT_EQ(b.frame_strength, a.frame_strength);
            EXPECT_EQ(b.frame_mean, a.frame_mean);
        }
    }
}

TEST(FramePlanner, maps_cut_short_stay_inside_the_values)
{
    // Five values for what frames_seen says are four maps of two blocks.
    const std::vector<float> maps = {1.0f, 3.0f, 5.0f, 7.0f, 9.0f};
    FramePlanner planner(maps, 5, 2, 0.15f, {});
    planner.next_frame();
    expect_plan(planner.next_frame(), &maps[0], 2, 0.15f, 2.0f);
    expect_plan(planner.next_frame(), &maps[2], 2, 0.15f, 6.0f);
    expect_plan(planner.next_frame(), &maps[4], 1, 0.15f, 9.0f);

    const FramePlan beyond = planner.next_frame();
    // Frame 4 is within the frames seen, so it still counts as having a map, though no values are
    // left for it. This differs from a frame past the count, which reports no map.
    EXPECT_TRUE(beyond.has_map);
    EXPECT_TRUE(beyond.map.empty());
    EXPECT_EQ(beyond.frame_mean, 0.0f);
}

}  // namespace
}  // namespace vantor::qp
