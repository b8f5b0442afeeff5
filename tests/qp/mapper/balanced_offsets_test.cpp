#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qp/mapper/roi_list.hpp"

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
    const std::vector<Case> cases = {
        // 0.1, 0, -0.1, -0.1 (p above d_max counts as d_max), mean -0.025.
        {"fixed", {0, 25, 100, 400}, 0.1f, false, 0.0f, {125, 25, -75, -75}},
        // Cell strengths 0.15, 0.1, 0.05, 0.05 from the square-root t (the
        // linear t would give p = 25 a strength of 0.125): 0.15, 0, -0.05,
        // -0.05, mean 0.0125, then truncation toward zero.
        {"adaptive", {0, 25, 100, 100}, 0.1f, true, 0.5f, {137, -12, -62, -62}},
        // A frame strength already halved by temporal adaptation halves the
        // offsets before centring: 0.05, 0, -0.05, -0.05, mean -0.0125.
        {"temporal frame strength", {0, 25, 100, 100}, 0.05f, false, 0.0f, {62, 12, -37, -37}},
        // 0.8, 0.8, 0.8, -0.8, mean 0.4: the busy cell's -1.2 is clamped after centring.
        {"clamped after centring", {0, 0, 0, 100}, 0.8f, false, 0.0f, {400, 400, 400, -1000}},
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
            EXPECT_EQ(busiest, most_negative) << "adaptive " << adaptive << " first peak " << peaks.front();
            EXPECT_LT(nums[static_cast<std::size_t>(busiest)], 0);
        }
    }
}

TEST(BalancedOffsets, designed_mapping_is_unchanged_without_the_flag)
{
    Frame frame = frame_of({0, 10, 20, 30, 40, 80}, 0.15f);
    frame.inputs.d_max = 40.0f;
    frame.inputs.balanced = false;
    EXPECT_EQ(numerators_of(frame), (std::vector<std::int32_t>{150, 75, 0, -75, -150, -150}));
}

TEST(BalancedOffsets, no_change_in_the_whole_run_gives_zeros)
{
    Frame frame = frame_of({0, 5, 7}, 0.6f);
    frame.inputs.d_max = 0.0f;
    EXPECT_EQ(numerators_of(frame), (std::vector<std::int32_t>{0, 0, 0}));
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
