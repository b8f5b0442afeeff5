#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qp/mapper/roi_list.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::qp {
namespace {

// One row of cells at block size 8; cell X pools to peaks[X] (its other three
// blocks hold smaller values).
struct Frame {
    std::vector<float> map;
    RoiInputs inputs;
};

Frame frame_of(const std::vector<float>& peaks, float strength)
{
    Frame frame;
    const auto cols = static_cast<std::uint16_t>(peaks.size() * 2);
    frame.map.assign(static_cast<std::size_t>(cols) * 2, 0.0f);
    for (std::size_t x = 0; x < peaks.size(); ++x) {
        frame.map[2 * x] = peaks[x] * 0.5f;
        frame.map[cols + 2 * x + 1] = peaks[x];
    }
    frame.inputs = RoiInputs{.map = frame.map,
                             .cols = cols,
                             .rows = 2,
                             .block_size = 8,
                             .d_max = 100.0f,
                             .frame_strength = strength,
                             .balanced = true};
    return frame;
}

std::vector<std::int32_t> numerators_of(const Frame& frame)
{
    std::vector<RoiEntry> entries(
        roi_entry_count(frame.inputs.cols, frame.inputs.rows, frame.inputs.block_size));
    build_roi_list(frame.inputs, 16 * static_cast<std::uint32_t>(entries.size()), 16, entries);
    std::vector<std::int32_t> out;
    for (const RoiEntry& e : entries)
        out.push_back(e.qoffset_num);
    return out;
}

struct Case {
    std::string name;
    std::vector<float> peaks;
    float strength;
    bool adaptive = false;
    float adaptive_range = 0.0f;
    std::vector<std::int32_t> expected;
};

TEST(BalancedOffsets, hand_made_frames_give_their_numerators)
{
    // d_max 100. With t = sqrt(p / 100): p = 0, 25, 100 give t = 0, 0.5, 1.
    // Every value below is exact in single precision.
    const std::vector<Case> cases = {
        // t = 0, 0.5, 1, 1 (p above d_max counts as d_max): mean 0.625, frame
        // scale 0.375^2 = 0.140625, strength 0.5 * 0.140625 = 0.0703125.
        // Offsets 0.0703125, 0, -0.0703125, -0.0703125, mean -0.017578125,
        // centred 0.087890625, 0.017578125, -0.052734375 (twice), truncated.
        {"fixed", {0, 25, 100, 400}, 0.5f, false, 0.0f, {87, 17, -52, -52}},
        // Cell strengths 0.75, 0.5, 0.25, 0.25 from the square-root t (the
        // linear t would give p = 25 a strength of 0.6875), times 0.140625:
        // offsets 0.10546875, 0, -0.03515625 (twice), mean 0.0087890625.
        {"adaptive", {0, 25, 100, 100}, 0.5f, true, 0.5f, {96, -8, -43, -43}},
        // A frame strength already halved by temporal adaptation halves the
        // offsets before centring: 0.03515625, 0, -0.03515625 (twice).
        {"temporal frame strength", {0, 25, 100, 100}, 0.25f, false, 0.0f, {43, 8, -26, -26}},
        // Frame scale 0.75^2: strength 0.84375, offsets 0.84375 (three) and
        // -0.84375, mean 0.421875: the busy cell's -1.265625 is clamped after centring.
        {"clamped after centring", {0, 0, 0, 100}, 1.5f, false, 0.0f, {421, 421, 421, -1000}},
        {"uniform", {30, 30, 30, 30}, 0.1f, false, 0.0f, {0, 0, 0, 0}},
        {"uniform adaptive", {64, 64, 64}, 0.3f, true, 0.67f, {0, 0, 0}},
        {"nothing changed", {0, 0, 0}, 0.1f, false, 0.0f, {0, 0, 0}},
        {"single cell", {42}, 0.1f, false, 0.0f, {0}},
    };
    for (const Case& c : cases) {
        Frame frame = frame_of(c.peaks, c.strength);
        frame.inputs.adaptive = c.adaptive;
        frame.inputs.adaptive_range = c.adaptive_range;
        EXPECT_EQ(numerators_of(frame), c.expected) << c.name;
    }
}

TEST(BalancedOffsets, offsets_sum_to_zero_and_the_busiest_cell_is_the_most_negative)
{
    const std::vector<std::vector<float>> frames = {
        {3, 50, 7, 99, 20, 0},
        {0.5f, 0.25f, 1, 0, 0.75f},
        {1000, 10, 10, 10, 10, 10, 10, 10},
        {5, 6, 7, 8, 9, 10, 11, 12, 13},
    };
    for (bool adaptive : {false, true}) {
        for (const auto& peaks : frames) {
            Frame frame = frame_of(peaks, 0.1f);
            frame.inputs.adaptive = adaptive;
            frame.inputs.adaptive_range = 0.67f;
            const std::vector<std::int32_t> nums = numerators_of(frame);
            // Each numerator is truncated, so the sum is off by less than one per cell.
            const std::int64_t sum = std::accumulate(nums.begin(), nums.end(), std::int64_t{0});
            EXPECT_LT(std::llabs(sum), static_cast<std::int64_t>(nums.size()))
                << "adaptive " << adaptive << " first peak " << peaks.front();
            const auto busiest = std::max_element(peaks.begin(), peaks.end()) - peaks.begin();
            const auto most_negative = std::min_element(nums.begin(), nums.end()) - nums.begin();
            EXPECT_EQ(busiest, most_negative)
                << "adaptive " << adaptive << " first peak " << peaks.front();
            EXPECT_LT(nums[static_cast<std::size_t>(busiest)], 0);
        }
    }
}

TEST(BalancedOffsets, designed_mapping_is_unchanged_without_the_flag)
{
    Frame frame = frame_of({0, 10, 20, 30, 40, 80}, 0.15f);
    frame.inputs.d_max = 40.0f;
    frame.inputs.balanced = false;
    // The run's mean d is the balanced mapping's alone.
    for (const float mean_d : {0.0f, 20.0f, 40.0f}) {
        frame.inputs.mean_d = mean_d;
        EXPECT_EQ(numerators_of(frame), (std::vector<std::int32_t>{150, 75, 0, -75, -150, -150}))
            << "mean_d " << mean_d;
    }
}

TEST(BalancedOffsets, run_scale_falls_from_one_to_zero_as_the_runs_mean_nears_the_knee)
{
    const float knee = balanced_run_knee;
    const struct {
        const char* name;
        float mean_d;
        float d_max;
        float expected;
    } cases[] = {
        {"no change on average", 0.0f, 100.0f, 1.0f},
        {"half-way to the knee", 50.0f * knee, 100.0f, 0.5f},
        {"at the knee", 100.0f * knee, 100.0f, 0.0f},
        {"past the knee", 300.0f * knee, 100.0f, 0.0f},
        {"mean above d_max", 200.0f, 100.0f, 0.0f},
        {"no change in the whole run", 0.0f, 0.0f, 0.0f},
        {"negative d_max", 1.0f, -5.0f, 0.0f},
        {"NaN mean", std::numeric_limits<float>::quiet_NaN(), 100.0f, 0.0f},
        {"NaN d_max", 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(balanced_run_scale(c.mean_d, c.d_max), c.expected) << c.name;

    // Monotone: a run whose change is more widespread never keeps more.
    float previous = 1.0f;
    for (int i = 0; i <= 60; ++i) {
        const float scale = balanced_run_scale(0.1f * static_cast<float>(i), 100.0f);
        EXPECT_LE(scale, previous) << i;
        EXPECT_GE(scale, 0.0f) << i;
        previous = scale;
    }
}

TEST(BalancedOffsets, the_run_scale_multiplies_every_frames_offsets)
{
    // The "fixed" frame of the first test ({87, 17, -52, -52} at run scale 1)
    // with its strength halved by a run mean half-way to the knee, then none
    // left at the knee.
    Frame frame = frame_of({0, 25, 100, 400}, 0.5f);
    frame.inputs.mean_d = 0.5f * balanced_run_knee * frame.inputs.d_max;
    EXPECT_EQ(numerators_of(frame), (std::vector<std::int32_t>{43, 8, -26, -26}));
    frame.inputs.mean_d = balanced_run_knee * frame.inputs.d_max;
    EXPECT_EQ(numerators_of(frame), (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST(BalancedOffsets, no_change_in_the_whole_run_gives_zeros)
{
    Frame frame = frame_of({0, 5, 7}, 0.6f);
    frame.inputs.d_max = 0.0f;
    EXPECT_EQ(numerators_of(frame), (std::vector<std::int32_t>{0, 0, 0}));
}

TEST(BalancedOffsets, frame_scale_shrinks_as_more_of_the_frame_changes)
{
    const struct {
        const char* name;
        std::vector<float> cells;
        float d_max;
        float expected;
    } cases[] = {
        {"nothing changed", {0, 0, 0}, 100.0f, 1.0f},
        {"one busy cell of four", {0, 0, 0, 100}, 100.0f, 0.5625f},  // mean t 0.25
        {"half-way everywhere", {25, 25}, 100.0f, 0.25f},            // mean t 0.5
        {"all at the run's largest change",
         {100, 400},
         100.0f,
         0.0f},  // above d_max counts as d_max
        {"no cells", {}, 100.0f, 1.0f},
        {"no change in the whole run", {5, 7}, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(balanced_frame_scale(c.cells, c.d_max), c.expected) << c.name;

    // The mean of t is summed in double and rounded once: a million cells at
    // t = 0.1f give the same scale as one.
    const float p = 0.1f * 0.1f * 100.0f;
    const std::vector<float> many(1'000'000, p);
    EXPECT_EQ(balanced_frame_scale(many, 100.0f),
              balanced_frame_scale(std::vector<float>{p}, 100.0f));
}

TEST(BalancedOffsets, centring_subtracts_the_double_mean_rounded_once)
{
    // 0.1f three times and 0.7f: the double mean of the floats, rounded once.
    std::vector<float> offsets = {0.1f, 0.1f, 0.1f, 0.7f};
    const double mean = (3.0 * static_cast<double>(0.1f) + static_cast<double>(0.7f)) / 4.0;
    const float rounded = static_cast<float>(mean);
    centre_offsets(offsets);
    EXPECT_EQ(offsets[0], 0.1f - rounded);
    EXPECT_EQ(offsets[3], 0.7f - rounded);

    std::vector<float> empty;
    centre_offsets(empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace vantor::qp
