/*
 * Feeds the same frames to an engine with the interlaced scan and to one without it, then checks
 * that replaying the scan over the second engine's complete maps gives the first engine's maps and
 * counters. The replay works without pixels: it takes finished maps one at a time, in order, and
 * rewrites each in place. Temporal smoothing is a separate last step on both sides. A second test
 * covers the replay with the scan off.
 */
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/analysis/block_frames.hpp"
#include "dravel/analysis/interlaced_replay.hpp"
#include "dravel/analysis/interlaced_scan.hpp"

namespace vantor::dravel {
namespace {

using testing::BlockGrid;

// Frames that walk the scan through each of its paths: still pictures (a
// previous mean of 0 keeps the half scan), small changes, a cut to other
// content (the probe forces a complete map) and stills again.
std::vector<std::vector<std::uint8_t>> scripted_frames(const BlockGrid& grid, std::mt19937& rng)
{
    const std::size_t bytes = grid.frame_bytes();
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> picture = testing::random_bytes(bytes, rng);
    frames.push_back(picture);
    frames.push_back(picture);
    for (int step = 0; step < 6; ++step) {
        // Step s changes every seventh byte from index s on by 3 + s, so the six steps touch six
        // separate sets of bytes. Sums past 255 wrap.
        for (std::size_t i = step; i < bytes; i += 7)
            picture[i] = static_cast<std::uint8_t>(picture[i] + 3 + step);
        frames.push_back(picture);
    }
    picture = testing::random_bytes(bytes, rng);
    frames.push_back(picture);
    for (int step = 0; step < 4; ++step) {
        // The XOR flips four bits of a single byte, so the frame is sure to differ from the last
        // one. The modulo keeps the index inside small frames: with 16 bytes, 31 becomes 15.
        picture[(step * 31) % bytes] ^= 0x55;
        frames.push_back(picture);
    }
    frames.push_back(std::vector<std::uint8_t>(bytes, 0));
    frames.push_back(testing::random_bytes(bytes, rng));
    frames.push_back(frames.back());
    return frames;
}

// Bit patterns tell 0.0 from -0.0 and let a NaN match the same NaN; comparing floats with == does
// neither.
std::vector<std::uint32_t> float_bits(const std::vector<float>& values)
{
    std::vector<std::uint32_t> bits;
    for (float v : values)
        bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

TEST(InterlacedReplay, complete_maps_replayed_give_the_engines_interlaced_maps_bit_for_bit)
{
    const InterlaceMode modes[] = {InterlaceMode::v2_spatial, InterlaceMode::v3_temporal,
                                   InterlaceMode::v4_decay, static_cast<InterlaceMode>(1)};
    // Includes a single block and a grid of six, both below the probe's eight samples, besides
    // larger grids with odd and even column counts.
    const BlockGrid grids[] = {{4, 9, 5}, {8, 7, 6}, {4, 1, 1}, {8, 3, 2}, {4, 16, 9}};
    std::mt19937 rng(2024);
    for (const BlockGrid& grid : grids) {
        const auto frames = scripted_frames(grid, rng);
        for (const InterlaceMode mode : modes) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << static_cast<int>(mode) << ", " << grid.cols << "x"
                         << grid.rows << " blocks of " << grid.block_px);
            const auto width = static_cast<std::uint32_t>(grid.width_px());
            const auto height = static_cast<std::uint32_t>(grid.height_px());
            DravelAnalyser scanned(width, height, grid.block_px, 25, 1, mode);
            DravelAnalyser complete(width, height, grid.block_px, 25, 1, InterlaceMode::off);
            for (const auto& frame : frames) {
                testing::feed(scanned, frame, grid.width_px());
                testing::feed(complete, frame, grid.width_px());
            }
            if (mode == InterlaceMode::v3_temporal)
                scanned.apply_temporal_smoothing();

            // A copy is needed because the replay overwrites the maps it is given.
            std::vector<float> replayed(complete.maps().begin(), complete.maps().end());
            const std::size_t blocks = std::size_t{grid.cols} * grid.rows;
            InterlacedReplay replay(mode, static_cast<std::uint16_t>(grid.cols),
                                    static_cast<std::uint16_t>(grid.rows));
            // The order matters: a reused block takes its value from the map before it, as that
            // map stands after its own replay.
            for (std::uint32_t m = 0; m < complete.map_count(); ++m)
                replay.next(std::span<float>(replayed).subspan(m * blocks, blocks));
            // Smoothing waits until the loop is done. Otherwise later maps would reuse smoothed
            // values, which the engine's maps do not.
            if (mode == InterlaceMode::v3_temporal)
                smooth_maps_over_time(replayed, complete.map_count(), blocks);

            const std::vector<float> expected(scanned.maps().begin(), scanned.maps().end());
            EXPECT_EQ(float_bits(replayed), float_bits(expected));
            EXPECT_EQ(replay.blocks_computed(), scanned.blocks_computed());
            EXPECT_EQ(replay.blocks_reused(), scanned.blocks_reused());
            EXPECT_EQ(replay.reused_share(), scanned.reused_share());
            // The script must have made both kinds of map.
            EXPECT_GT(scanned.blocks_reused(), 0u);
        }
    }
}

TEST(InterlacedReplay, scan_off_leaves_complete_maps_as_they_are)
{
    std::vector<float> map = {1.0f, 2.0f, 3.0f, 4.0f};
    InterlacedReplay replay(InterlaceMode::off, 2, 2);
    // The first map is complete even under a scan, so one pass would show little; the later passes
    // would reveal reuse. Three passes over four blocks give the 12 computed below.
    for (int m = 0; m < 3; ++m) {
        replay.next(map);
        EXPECT_EQ(map, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    }
    EXPECT_EQ(replay.blocks_reused(), 0u);
    EXPECT_EQ(replay.blocks_computed(), 12u);
}

}  // namespace
}  // namespace vantor::dravel
