#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/analysis/block_frames.hpp"
#include "dravel/analysis/dravel_analyser.hpp"
#include "dravel/analysis/interlaced_scan.hpp"

namespace vantor::dravel {
namespace {

using testing::BlockGrid;
using testing::feed;
using testing::marked_frame;
using testing::pivot_frame;

std::vector<float> to_vector(std::span<const float> values)
{
    return {values.begin(), values.end()};
}

DravelAnalyser grid_engine(const BlockGrid& grid, InterlaceMode interlace_mode)
{
    DravelAnalyser engine(static_cast<std::uint32_t>(grid.width_px()),
                          static_cast<std::uint32_t>(grid.height_px()), grid.block_px, 25, 1,
                          interlace_mode);
    return engine;
}

TEST(InterlacedScan, a_two_by_five_grid_reuses_the_off_phase_half_of_maps_one_and_two)
{
    // Marked frames hold v0 and v2 per block; pivots scale by 1 and 2, so map 0
    // is v0, map 1 computes v2 and map 2 computes 2 * v2 where their phase says.
    const BlockGrid grid{4, 5, 2};
    auto v0 = [](std::uint32_t r, std::uint32_t c) { return 20 + 5 * r + c; };
    auto v2 = [](std::uint32_t r, std::uint32_t c) { return 10 + 5 * r + c; };
    DravelAnalyser engine = grid_engine(grid, InterlaceMode::v3_temporal);
    feed(engine, marked_frame(grid, v0), grid.width_px());
    feed(engine, pivot_frame(grid, 1), grid.width_px());
    feed(engine, marked_frame(grid, v2), grid.width_px());
    feed(engine, pivot_frame(grid, 2), grid.width_px());

    ASSERT_EQ(engine.map_count(), 3u);
    for (std::uint32_t r = 0; r < grid.rows; ++r) {
        for (std::uint32_t c = 0; c < grid.cols; ++c) {
            const std::size_t at = r * grid.cols + c;
            const float map0 = static_cast<float>(v0(r, c));
            const float map1 = (r + c) % 2 == 1 ? static_cast<float>(v2(r, c)) : map0;
            const float map2 = (r + c) % 2 == 0 ? static_cast<float>(2 * v2(r, c)) : map1;
            EXPECT_EQ(engine.map(0)[at], map0) << "block " << r << "," << c;
            EXPECT_EQ(engine.map(1)[at], map1) << "block " << r << "," << c;
            EXPECT_EQ(engine.map(2)[at], map2) << "block " << r << "," << c;
        }
    }
    EXPECT_EQ(engine.blocks_computed(), 20u);
    EXPECT_EQ(engine.blocks_reused(), 10u);
    EXPECT_EQ(engine.reused_share(), 10.0f / 30.0f * 100.0f);
    EXPECT_EQ(fmt::format("{:.1f}", engine.reused_share()), "33.3");
}

TEST(InterlacedScan, scan_off_computes_every_block_of_every_map)
{
    const BlockGrid grid{4, 5, 2};
    DravelAnalyser engine = grid_engine(grid, InterlaceMode::off);
    for (int f = 0; f < 5; ++f)
        feed(engine, f % 2 == 0 ? marked_frame(grid, 10 + f) : pivot_frame(grid, 1),
             grid.width_px());
    EXPECT_EQ(engine.blocks_computed(), 40u);
    EXPECT_EQ(engine.blocks_reused(), 0u);
    EXPECT_EQ(to_vector(engine.map(3)), std::vector<float>(10, 14.0f));
}

TEST(InterlacedScan, a_probe_up_to_three_times_the_previous_mean_keeps_the_half_scan)
{
    // 4 x 4 blocks: S = 2, so the probe samples the blocks with even index,
    // i.e. the even columns. Map 0 is 10 everywhere (prev_map_mean 10), map 1
    // puts the probe values in the even columns and 200 in the odd ones.
    const BlockGrid grid{4, 4, 4};
    struct Case {
        const char* name;
        int sample_even_k;  // value at samples k = 0, 2, 4, 6
        int sample_odd_k;   // value at samples k = 1, 3, 5, 7
        bool half_scan;
    };
    const Case cases[] = {
        {"probe 30.0", 30, 30, true},
        {"probe 30.5", 30, 31, false},
        {"probe 29.5", 29, 30, true},
    };
    for (const Case& c : cases) {
        DravelAnalyser engine = grid_engine(grid, InterlaceMode::v3_temporal);
        feed(engine, marked_frame(grid, 10), grid.width_px());
        feed(engine, pivot_frame(grid, 1), grid.width_px());
        ASSERT_EQ(engine.prev_map_mean(), 10.0f);
        auto value = [&](std::uint32_t r, std::uint32_t col) {
            if (col % 2 == 1)
                return 200;
            const std::uint32_t k = (r * 4 + col) / 2;
            return k % 2 == 0 ? c.sample_even_k : c.sample_odd_k;
        };
        feed(engine, marked_frame(grid, value), grid.width_px());
        // The probe's eight norms are never counted.
        EXPECT_EQ(engine.blocks_computed(), c.half_scan ? 24u : 32u) << c.name;
        EXPECT_EQ(engine.blocks_reused(), c.half_scan ? 8u : 0u) << c.name;
        // Block (0, 0) is reused on a half-scanned map 1, computed otherwise.
        EXPECT_EQ(engine.map(1)[0], c.half_scan ? 10.0f : static_cast<float>(c.sample_even_k))
            << c.name;
    }
}

TEST(InterlacedScan, keeps_half_scan_decision_table)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float probe, prev_mean;
        bool keeps;
    };
    const Case cases[] = {
        {30.0f, 10.0f, true},
        {30.5f, 10.0f, false},
        {std::nextafter(30.0f, 31.0f), 10.0f, false},
        {1e30f, 0.0f, true},  // no previous structure: nothing to compare with
        {1e30f, -0.0f, true},
        {1e30f, -5.0f, true},
        {1e30f, nan, true},
        {nan, 10.0f, true},  // an unusable probe is not a scene change
        // The threshold is the float product: 3 * 0.1f rounds up to 0.3000000119.
        {0.3f, 0.1f, true},
        {0.30000002f, 0.1f, true},
        {0.30000004f, 0.1f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keeps_half_scan(c.probe, c.prev_mean, 3.0f), c.keeps)
            << "probe " << c.probe << ", previous mean " << c.prev_mean;
}

TEST(InterlacedScan, fewer_than_eight_blocks_probe_block_zero_eight_times)
{
    // One row of three blocks, map 0 at 10 everywhere: block (0, 0) alone
    // decides, whatever the other two blocks do.
    const BlockGrid grid{4, 3, 1};
    struct Case {
        int first_block, other_blocks;
        bool half_scan;
    };
    const Case cases[] = {{31, 1, false}, {30, 255, true}};
    for (const Case& c : cases) {
        DravelAnalyser engine = grid_engine(grid, InterlaceMode::v3_temporal);
        feed(engine, marked_frame(grid, 10), grid.width_px());
        feed(engine, pivot_frame(grid, 1), grid.width_px());
        feed(engine,
             marked_frame(grid,
                          [&](std::uint32_t, std::uint32_t col) {
                              return col == 0 ? c.first_block : c.other_blocks;
                          }),
             grid.width_px());
        EXPECT_EQ(engine.blocks_reused(), c.half_scan ? 2u : 0u) << "block 0 = " << c.first_block;
    }
}

TEST(InterlacedScan, v2_blends_reused_blocks_with_their_fresh_neighbours_on_a_two_by_two_grid)
{
    // Map 0 = (10, 5 / 5, 2). Map 1 has parity 1: (0, 1) and (1, 0) are
    // computed as 4 and 8; (0, 0) = 10 * 0.5 + ((8 + 4) / 2) * 0.5 = 8 and
    // (1, 1) = 2 * 0.5 + ((4 + 8) / 2) * 0.5 = 4. Probe: block (0, 0) gives 10,
    // below 3 * mean 5.5.
    const BlockGrid grid{4, 2, 2};
    const int map0[2][2] = {{10, 5}, {5, 2}};
    const int frame2[2][2] = {{10, 4}, {8, 200}};
    DravelAnalyser engine = grid_engine(grid, InterlaceMode::v2_spatial);
    feed(engine, marked_frame(grid, [&](std::uint32_t r, std::uint32_t c) { return map0[r][c]; }),
         grid.width_px());
    feed(engine, pivot_frame(grid, 1), grid.width_px());
    feed(engine, marked_frame(grid, [&](std::uint32_t r, std::uint32_t c) { return frame2[r][c]; }),
         grid.width_px());
    // Map 0 is complete, so nothing on it is blended.
    EXPECT_EQ(to_vector(engine.map(0)), (std::vector<float>{10.0f, 5.0f, 5.0f, 2.0f}));
    EXPECT_EQ(to_vector(engine.map(1)), (std::vector<float>{8.0f, 4.0f, 8.0f, 4.0f}));
    EXPECT_EQ(engine.prev_map_mean(), 6.0f);
    EXPECT_EQ(engine.blocks_reused(), 2u);
}

TEST(InterlacedScan, v2_keeps_the_value_of_a_lone_block)
{
    const BlockGrid grid{8, 1, 1};
    DravelAnalyser engine = grid_engine(grid, InterlaceMode::v2_spatial);
    feed(engine, marked_frame(grid, 7), grid.width_px());
    feed(engine, pivot_frame(grid, 3), grid.width_px());
    feed(engine, marked_frame(grid, 9), grid.width_px());
    feed(engine, pivot_frame(grid, 2), grid.width_px());
    // Map 1 (odd) reuses the only block; map 2 (even) computes it.
    EXPECT_EQ(to_vector(engine.maps()), (std::vector<float>{21.0f, 21.0f, 18.0f}));
}

TEST(InterlacedScan, v2_blend_averages_only_the_neighbours_inside_the_grid)
{
    // A 3 x 3 grid, parity 0: the reused blocks are the edge centres (r + c
    // odd), each with three neighbours in the grid; the others stay as they are.
    std::vector<float> map = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
    blend_reused_blocks(map, 3, 3, 0);
    const float three = 3.0f;
    EXPECT_EQ(map[1], 2.0f * 0.5f + ((5.0f + 1.0f + 3.0f) / three) * 0.5f);
    EXPECT_EQ(map[3], 4.0f * 0.5f + ((1.0f + 7.0f + 5.0f) / three) * 0.5f);
    EXPECT_EQ(map[5], 6.0f * 0.5f + ((3.0f + 9.0f + 5.0f) / three) * 0.5f);
    EXPECT_EQ(map[7], 8.0f * 0.5f + ((5.0f + 7.0f + 9.0f) / three) * 0.5f);
    for (std::size_t computed : {0u, 2u, 4u, 6u, 8u})
        EXPECT_EQ(map[computed], static_cast<float>(computed + 1));
}

TEST(InterlacedScan, v4_decays_a_reused_block_by_nine_tenths)
{
    // One row of two blocks: map 1 computes column 1 (50), map 2 reuses it as
    // 50 * 0.9f = 45 and computes column 0, map 3 computes column 1 again (40)
    // and decays column 0.
    const BlockGrid grid{4, 2, 1};
    DravelAnalyser engine = grid_engine(grid, InterlaceMode::v4_decay);
    feed(engine, marked_frame(grid, 50), grid.width_px());
    feed(engine, pivot_frame(grid, 1), grid.width_px());
    feed(engine, marked_frame(grid, 50), grid.width_px());
    feed(engine, pivot_frame(grid, 1), grid.width_px());
    feed(engine,
         marked_frame(grid, [](std::uint32_t, std::uint32_t c) { return c == 0 ? 50 : 40; }),
         grid.width_px());
    ASSERT_EQ(engine.map_count(), 4u);
    EXPECT_EQ(to_vector(engine.map(0)), (std::vector<float>{50.0f, 50.0f}));
    EXPECT_EQ(to_vector(engine.map(1)), (std::vector<float>{45.0f, 50.0f}));
    EXPECT_EQ(to_vector(engine.map(2)), (std::vector<float>{50.0f, 45.0f}));
    EXPECT_EQ(to_vector(engine.map(3)), (std::vector<float>{45.0f, 40.0f}));
}

TEST(InterlacedScan, v3_smooths_interior_maps_only_with_at_least_four_frames)
{
    // One row of two blocks. Maps: 0 = (4, 4); 1 = (4 reused, 8); 2 = (16, 8 reused).
    // Smoothing map 1: (0.5*4 + 0.25*4) + 0.25*16 = 7 and (0.5*8 + 0.25*4) + 0.25*8 = 7.
    const BlockGrid grid{4, 2, 1};
    const std::vector<std::vector<std::uint8_t>> frames = {
        marked_frame(grid, 4), pivot_frame(grid, 1), marked_frame(grid, 8), pivot_frame(grid, 2)};

    DravelAnalyser three_frames = grid_engine(grid, InterlaceMode::v3_temporal);
    for (std::size_t f = 0; f < 3; ++f)
        feed(three_frames, frames[f], grid.width_px());
    const std::vector<float> before = to_vector(three_frames.maps());
    three_frames.apply_temporal_smoothing();
    EXPECT_EQ(to_vector(three_frames.maps()), before);

    DravelAnalyser four_frames = grid_engine(grid, InterlaceMode::v3_temporal);
    for (const auto& frame : frames)
        feed(four_frames, frame, grid.width_px());
    ASSERT_EQ(to_vector(four_frames.maps()),
              (std::vector<float>{4.0f, 4.0f, 4.0f, 8.0f, 16.0f, 8.0f}));
    four_frames.apply_temporal_smoothing();
    EXPECT_EQ(to_vector(four_frames.maps()),
              (std::vector<float>{4.0f, 4.0f, 7.0f, 7.0f, 16.0f, 8.0f}));
}

TEST(InterlacedScan, v3_smoothing_reads_the_unsmoothed_neighbours_in_the_stated_order)
{
    // Five maps of one block. With b = a = 2^-23 next to 1, the stated order
    // (0.5*1 + 0.25*b) + 0.25*a rounds twice to 0.5; summing the two small
    // terms first would give 0.50000006. Map 2 must see map 1 as it was.
    const float tiny = std::ldexp(1.0f, -23);
    std::vector<float> maps = {tiny, 1.0f, tiny, 8.0f, 2.0f};
    smooth_maps_over_time(maps, 5, 1);
    EXPECT_EQ(maps[0], tiny);
    EXPECT_EQ(maps[1], 0.5f);
    EXPECT_EQ(maps[2], (0.5f * tiny + 0.25f * 1.0f) + 0.25f * 8.0f);
    EXPECT_EQ(maps[3], (0.5f * 8.0f + 0.25f * tiny) + 0.25f * 2.0f);
    EXPECT_EQ(maps[4], 2.0f);

    std::vector<float> short_maps = {1.0f, 2.0f, 3.0f};
    smooth_maps_over_time(short_maps, 4, 1);  // claims more maps than it holds
    EXPECT_EQ(short_maps, (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST(InterlacedScan, grids_without_blocks_give_empty_maps_and_no_division_by_zero)
{
    struct Case {
        std::uint32_t width, height;
        std::uint16_t block;
        InterlaceMode interlace;
    };
    const Case cases[] = {{3, 40, 4, InterlaceMode::v2_spatial},
                          {40, 7, 8, InterlaceMode::v4_decay},
                          {0, 0, 8, InterlaceMode::v3_temporal},
                          {7, 7, 8, InterlaceMode::off}};
    for (const Case& c : cases) {
        DravelAnalyser engine(c.width, c.height, c.block, 25, 1, c.interlace);
        const std::vector<std::uint8_t> frame(static_cast<std::size_t>(c.width) * c.height + 1,
                                              200);
        for (int f = 0; f < 5; ++f)
            engine.process_frame(frame.data(), frame.size(), c.width);
        engine.apply_temporal_smoothing();
        EXPECT_EQ(engine.frames_seen(), 5u);
        EXPECT_EQ(engine.map_count(), 4u);
        EXPECT_TRUE(engine.maps().empty());
        EXPECT_TRUE(engine.map(3).empty());
        EXPECT_EQ(engine.prev_map_mean(), 0.0f);
        EXPECT_EQ(engine.blocks_computed() + engine.blocks_reused(), 0u);
        EXPECT_EQ(engine.reused_share(), 0.0f);
    }
}

TEST(InterlacedScan, reused_share_is_computed_in_single_precision)
{
    EXPECT_EQ(reused_share_percent(0, 0), 0.0f);
    EXPECT_EQ(reused_share_percent(20, 10), 10.0f / 30.0f * 100.0f);
    EXPECT_EQ(reused_share_percent(0, 7), 100.0f);
    // 2^24 + 1 computed blocks convert to 2^24 as a float.
    const std::uint64_t big = (1u << 24) + 1;
    EXPECT_EQ(reused_share_percent(big, 1u << 24), 50.0f);
}

}  // namespace
}  // namespace vantor::dravel
