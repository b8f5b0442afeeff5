#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/map_sequence.hpp"
#include "pipeline/passes/frame_guide.hpp"

namespace vantor::pipeline {
namespace {

// 64x48 pictures with 8-pixel blocks: 8 x 6 blocks, 4 x 3 cells.
GuideSettings guide_settings(float epsilon, std::uint32_t kmax)
{
    return GuideSettings{
        .strength = qp::StrengthSettings{.strength = 0.15f},
        .d_max = 40.0f,
        .map_cols = 8,
        .map_rows = 6,
        .block_size = 8,
        .frame_width = 64,
        .frame_height = 48,
        .epsilon = epsilon,
        .kmax = kmax,
    };
}

// Two maps; in each one block of the top-right cell changed as much as
// anything in the sequence.
std::vector<float> two_maps()
{
    std::vector<float> values(2 * 48, 0.0f);
    values[7] = 40.0f;
    values[48 + 7] = 40.0f;
    return values;
}

TEST(FrameGuide, a_frame_with_a_map_gets_one_region_per_cell_of_the_encoder_frame)
{
    const std::vector<float> values = two_maps();
    const InMemoryMaps maps(values, 2, 48);
    FrameGuide guide(maps, {}, guide_settings(0.0f, 300));

    // The first frame has no map; the second gets map 0.
    EXPECT_TRUE(guide.next_decoded(0).regions.empty());
    const video::FrameGuidance second = guide.next_decoded(1);
    ASSERT_EQ(second.regions.size(), 12u);
    for (std::size_t i = 0; i < second.regions.size(); ++i) {
        const AVRegionOfInterest& r = second.regions[i];
        EXPECT_EQ(r.self_size, sizeof(AVRegionOfInterest));
        EXPECT_EQ(r.top, static_cast<int>(i / 4) * 16);
        EXPECT_EQ(r.left, static_cast<int>(i % 4) * 16);
        EXPECT_EQ(r.qoffset.num, i == 3 ? -150 : 150) << i;
        EXPECT_EQ(r.qoffset.den, 1000);
    }
    EXPECT_EQ(second.regions[11].bottom, 48);
    EXPECT_EQ(second.regions[11].right, 64);

    // Frames released by draining the decoder get none.
    EXPECT_TRUE(guide.next_drained(2).regions.empty());
}

TEST(FrameGuide, a_grid_without_cells_gets_no_regions)
{
    const std::vector<float> values(2, 0.0f);
    const InMemoryMaps maps(values, 2, 1);
    GuideSettings settings = guide_settings(0.0f, 300);
    settings.map_cols = 0;
    settings.map_rows = 0;
    FrameGuide guide(maps, {}, settings);
    guide.next_decoded(0);
    // An empty list would make the encoder read an entry that is not there.
    EXPECT_TRUE(guide.next_decoded(1).regions.empty());
}

TEST(FrameGuide, key_frames_follow_gop_control_over_decoded_and_drained_frames)
{
    const std::vector<float> values = two_maps();
    const InMemoryMaps maps(values, 2, 48);
    struct Case {
        float epsilon;
        std::uint32_t kmax;
        std::vector<bool> keys;
    };
    // Equal map means never make a scene change: with kmax 3 the first frame
    // and the cap force; without epsilon nothing does.
    for (const Case& c : {Case{2.0f, 3, {true, false, false, true, false}},
                          Case{0.0f, 3, {false, false, false, false, false}}}) {
        SCOPED_TRACE(c.epsilon);
        FrameGuide guide(maps, {}, guide_settings(c.epsilon, c.kmax));
        std::vector<bool> keys;
        for (std::uint32_t i = 0; i < 3; ++i)
            keys.push_back(guide.next_decoded(i).key_frame);
        for (std::uint32_t i = 3; i < 5; ++i)
            keys.push_back(guide.next_drained(i).key_frame);
        EXPECT_EQ(keys, c.keys);
    }
}

}  // namespace
}  // namespace vantor::pipeline
