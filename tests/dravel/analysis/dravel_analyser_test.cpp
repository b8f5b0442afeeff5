/*
 * Runs the analyser on frames built in memory, with the interlaced scan off wherever pixels are
 * fed. Past the two tests of creation values, each test hands frames to an engine in order and
 * reads back maps, mean or counters. From the second frame on, a frame adds one map, so map m
 * compares frames m and m + 1 and the feeding order decides what is compared. Expected values come
 * from a reference loop, from marked and pivot frames whose block value is a plain product, or
 * from a second engine fed an equivalent frame. Floats are compared exactly, so a change in
 * rounding fails too.
 */
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/analysis/block_frames.hpp"
#include "dravel/analysis/dravel_analyser.hpp"

namespace vantor::dravel {
namespace {

using testing::BlockGrid;
using testing::feed;
using testing::marked_frame;
using testing::pivot_frame;
using testing::random_bytes;
using testing::reference_map;

// A span has no operator==, so maps are copied into vectors to compare and print them whole. The
// copy also keeps its values while the engine takes more frames.
std::vector<float> to_vector(std::span<const float> values)
{
    return {values.begin(), values.end()};
}

TEST(DravelAnalyser, startup_line_describes_geometry_rate_and_scan)
{
    struct Case {
        std::uint32_t width, height;
        std::uint16_t block;
        std::uint32_t num, den;
        InterlaceMode interlace;
        const char* line;
    };
    // The grid is the size divided by the block size, rounded down: 1920 / 8 = 240, while 3 / 4 =
    // 0 gives a 0x0 grid that still gets its line. A mode without a label, here the value 1, adds
    // no suffix, and a rate of 0/0 is printed as given.
    const Case cases[] = {
        {1920, 1080, 8, 30000, 1001, InterlaceMode::v2_spatial,
         "DravelEncoder: 1920x1080 -> 240x135 blocks (8x8), 30000/1001fps [interlaced:v2-spatial]"},
        {64, 48, 4, 0, 0, InterlaceMode::off, "DravelEncoder: 64x48 -> 16x12 blocks (4x4), 0/0fps"},
        {64, 48, 8, 25, 1, InterlaceMode::v3_temporal,
         "DravelEncoder: 64x48 -> 8x6 blocks (8x8), 25/1fps [interlaced:v3-temporal]"},
        {64, 48, 8, 25, 1, InterlaceMode::v4_decay,
         "DravelEncoder: 64x48 -> 8x6 blocks (8x8), 25/1fps [interlaced:v4-decay]"},
        {64, 48, 8, 25, 1, InterlaceMode{1}, "DravelEncoder: 64x48 -> 8x6 blocks (8x8), 25/1fps"},
        // Block sizes other than 4 mean 8; sizes keep their low 16 bits only.
        {64, 48, 5, 25, 1, InterlaceMode::off, "DravelEncoder: 64x48 -> 8x6 blocks (8x8), 25/1fps"},
        {65536 + 64, 65536 * 3 + 48, 4, 25, 1, InterlaceMode::off,
         "DravelEncoder: 64x48 -> 16x12 blocks (4x4), 25/1fps"},
        {3, 2, 4, 25, 1, InterlaceMode::v2_spatial,
         "DravelEncoder: 3x2 -> 0x0 blocks (4x4), 25/1fps [interlaced:v2-spatial]"},
    };
    for (const Case& c : cases) {
        const DravelAnalyser engine(c.width, c.height, c.block, c.num, c.den, c.interlace);
        EXPECT_EQ(engine.startup_line(), c.line);
    }
}

TEST(DravelAnalyser, fields_carry_the_creation_values)
{
    // Both sizes are one pixel past a whole number of blocks, 1921 = 240 * 8 + 1 and 1081 = 135 *
    // 8 + 1, so rounding up would show as 241 or 136.
    const DravelAnalyser engine(1921, 1081, 8, 0, 0, InterlaceMode::v4_decay);
    EXPECT_EQ(engine.width(), 1921u);
    EXPECT_EQ(engine.height(), 1081u);
    EXPECT_EQ(engine.block_size(), 8);
    EXPECT_EQ(engine.cols(), 240);
    EXPECT_EQ(engine.rows(), 135);
    EXPECT_EQ(engine.frame_rate_num(), 0u);
    EXPECT_EQ(engine.frame_rate_den(), 0u);
    EXPECT_EQ(engine.interlace_mode(), InterlaceMode::v4_decay);
    EXPECT_EQ(engine.frames_seen(), 0u);
    EXPECT_EQ(engine.map_count(), 0u);
    EXPECT_EQ(engine.prev_map_mean(), 0.0f);
    EXPECT_EQ(engine.reused_share(), 0.0f);

    // Sizes past 65535 are kept whole; the block grid uses their low 16 bits.
    const DravelAnalyser wide(65536 + 64, 65536 * 3 + 48, 4, 25, 1, InterlaceMode::off);
    EXPECT_EQ(wide.width(), 65536u + 64);
    EXPECT_EQ(wide.height(), 65536u * 3 + 48);
    // 65600 keeps 64 in its low 16 bits and 64 / 4 = 16; 196656 keeps 48 and 48 / 4 = 12.
    EXPECT_EQ(wide.cols(), 16);
    EXPECT_EQ(wide.rows(), 12);
}

TEST(DravelAnalyser, the_pixels_right_of_and_below_the_last_whole_block_are_ignored)
{
    constexpr std::size_t width = 1921;
    constexpr std::size_t height = 1081;
    DravelAnalyser engine(width, height, 8, 25, 1, InterlaceMode::off);
    std::vector<std::uint8_t> first(width * height, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            first[y * width + x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 251);
    // The second frame differs only in the last column and the last row.
    std::vector<std::uint8_t> second = first;
    // 255 - v cannot equal v for a whole number v, so each row above the last one is certain to
    // differ here.
    for (std::size_t y = 0; y < height; ++y)
        second[y * width + width - 1] =
            static_cast<std::uint8_t>(255 - second[y * width + width - 1]);
    for (std::size_t x = 0; x < width; ++x)
        second[(height - 1) * width + x] = 17;
    feed(engine, first, width);
    feed(engine, second, width);
    // 240 * 8 covers columns 0 to 1919 and 135 * 8 covers rows 0 to 1079, so column 1920 and row
    // 1080 lie outside the grid. Without the size check, an empty map would let the loop pass with
    // nothing compared.
    ASSERT_EQ(engine.map(0).size(), 240u * 135u);
    for (float d : engine.map(0))
        ASSERT_EQ(d, 0.0f);
    EXPECT_EQ(engine.prev_map_mean(), 0.0f);
}

TEST(DravelAnalyser, whole_frames_match_the_reference_loop_with_odd_strides_and_ragged_sizes)
{
    struct Case {
        std::uint32_t width, height;
        std::size_t stride;
        std::uint16_t block;
    };
    // A stride above the width leaves padding: 17 pixels at stride 23 have 6 spare bytes per row,
    // while 33 at stride 33 has none. 17x13 in blocks of 4 gives 4x3 blocks with one column and
    // one row left over.
    const Case cases[] = {
        {17, 13, 23, 4}, {33, 9, 33, 4},   {64, 48, 67, 8},
        {61, 35, 61, 8}, {75, 41, 101, 4}, {130, 18, 131, 8},
    };
    constexpr std::uint32_t seed = 4242;
    std::mt19937 rng(seed);
    for (const Case& c : cases) {
        DravelAnalyser engine(c.width, c.height, c.block, 25, 1, InterlaceMode::off);
        std::vector<std::vector<std::uint8_t>> frames;
        for (int f = 0; f < 3; ++f) {
            // The padding is filled with noise as well, so an engine that stepped by width or took
            // padding for pixels would miss the reference. The frames are kept because the
            // reference needs both frames of each pair.
            frames.push_back(random_bytes(c.stride * c.height, rng));
            feed(engine, frames.back(), c.stride);
        }
        ASSERT_EQ(engine.map_count(), 2u);
        for (std::uint32_t m = 0; m < 2; ++m) {
            const std::vector<float> expected = reference_map(
                frames[m], frames[m + 1], c.stride, c.block, engine.cols(), engine.rows());
            EXPECT_EQ(to_vector(engine.map(m)), expected)
                << "seed " << seed << ", " << c.width << "x" << c.height << " stride " << c.stride
                << " B " << c.block << ", map " << m;
        }
        EXPECT_EQ(engine.blocks_computed(), 2u * engine.cols() * engine.rows());
        EXPECT_EQ(engine.blocks_reused(), 0u);
    }
}

TEST(DravelAnalyser, bytes_at_or_beyond_length_read_as_zero)
{
    constexpr std::uint32_t width = 24;
    constexpr std::uint32_t height = 16;
    constexpr std::size_t stride = 29;
    std::mt19937 rng(5);
    const std::vector<std::uint8_t> first = random_bytes(stride * height, rng);
    const std::vector<std::uint8_t> second = random_bytes(stride * height, rng);

    struct Case {
        const char* name;
        std::size_t length;
        std::size_t stride;
    };
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    // The first cut leaves 9 * 29 + 11 = 272 bytes, so row 9 keeps 11 of its 24 pixels and later
    // rows none. The second leaves 145 bytes, which is rows 0 to 4.
    const Case cases[] = {
        {"cut inside row 9", 9 * stride + 11, stride},
        {"cut at a row start", 5 * stride, stride},
        {"nothing readable", 0, stride},
        // Row 1 starts beyond the length; from row 2 on the start does not fit
        // in size_t (2 * 2^63 would wrap around to row 0).
        {"huge stride", stride * height, max / 2 + 1},
    };
    DravelAnalyser full(width, height, 4, 25, 1, InterlaceMode::off);
    feed(full, first, stride);
    feed(full, second, stride);
    const std::vector<float> full_map = to_vector(full.map(0));
    for (const Case& c : cases) {
        // What the engine should see: the readable bytes, zeros elsewhere.
        std::vector<std::uint8_t> visible(static_cast<std::size_t>(width) * height, 0);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                // Tests whether y * stride + x fits in size_t without forming it; row 0 is split
                // off to avoid dividing by zero. With a stride of 2^63, row 1 fits but lies past
                // the length of 464, and row 2 fails because (2^64 - 1 - x) / 2 is below 2^63. The
                // product below is formed only after this test holds.
                const bool fits = y == 0 || c.stride <= (max - x) / y;
                if (fits && y * c.stride + x < c.length)
                    visible[y * width + x] = second[y * c.stride + x];
            }
        }
        DravelAnalyser truncated(width, height, 4, 25, 1, InterlaceMode::off);
        DravelAnalyser explicit_zeros(width, height, 4, 25, 1, InterlaceMode::off);
        // Feeding the first frame twice leaves stale pixels in every buffer the
        // engine could reuse for the cut frame.
        for (DravelAnalyser* engine : {&truncated, &explicit_zeros}) {
            engine->process_frame(first.data(), first.size(), stride);
            engine->process_frame(first.data(), first.size(), stride);
        }
        truncated.process_frame(second.data(), c.length, c.stride);
        // The visible pixels are packed without padding, hence the stride of width. As the third
        // frame, this one produces map 1, which compares the first frame with the cut one; map 0
        // compares the first frame with itself.
        explicit_zeros.process_frame(visible.data(), visible.size(), width);
        EXPECT_EQ(to_vector(truncated.map(1)), to_vector(explicit_zeros.map(1))) << c.name;
        // The full map comes from the same pair without the cut. If the two were equal, the case
        // would pass even for an engine that ignored the length.
        EXPECT_NE(to_vector(truncated.map(1)), full_map) << c.name << ": the cut must matter";
    }
}

TEST(DravelAnalyser, a_missing_buffer_reads_as_a_black_frame)
{
    const BlockGrid grid{4, 3, 2};
    DravelAnalyser engine(grid.width_px(), grid.height_px(), 4, 25, 1, InterlaceMode::off);
    feed(engine, marked_frame(grid, 9), grid.width_px());
    engine.process_frame(nullptr, 0, grid.width_px());
    // The nonzero length must not lead to a read through the null pointer.
    engine.process_frame(nullptr, 1000, grid.width_px());
    feed(engine, pivot_frame(grid, 2), grid.width_px());
    ASSERT_EQ(engine.map_count(), 3u);
    EXPECT_EQ(to_vector(engine.map(0)), std::vector<float>(6, 0.0f));
    // Black against the pivot gives 0 * 2 = 0. Had the engine kept the marked frame as the
    // previous one, each block would hold 9 * 2 = 18.
    EXPECT_EQ(to_vector(engine.map(2)), std::vector<float>(6, 0.0f));
}

TEST(DravelAnalyser, one_frame_gives_no_map_and_leaves_the_mean_alone)
{
    const BlockGrid grid{8, 4, 3};
    DravelAnalyser engine(grid.width_px(), grid.height_px(), 8, 25, 1, InterlaceMode::off);
    feed(engine, marked_frame(grid, 200), grid.width_px());
    EXPECT_EQ(engine.frames_seen(), 1u);
    EXPECT_EQ(engine.map_count(), 0u);
    EXPECT_TRUE(engine.maps().empty());
    // An index past the last map yields an empty span, so callers can ask before any map exists.
    EXPECT_TRUE(engine.map(0).empty());
    EXPECT_EQ(engine.prev_map_mean(), 0.0f);
    EXPECT_EQ(engine.blocks_computed(), 0u);
}

TEST(DravelAnalyser, each_map_compares_a_frame_with_the_one_before)
{
    // d(a * E_01, b * E_11) = a * b, so maps 0 and 1 hold 3 * 5 and 5 * 7.
    const BlockGrid grid{8, 4, 3};
    DravelAnalyser engine(grid.width_px(), grid.height_px(), 8, 25, 1, InterlaceMode::off);
    feed(engine, marked_frame(grid, 3), grid.width_px());
    feed(engine, pivot_frame(grid, 5), grid.width_px());
    // Read between two feeds because the mean follows the latest map: 15 here, 35 after the next
    // frame.
    EXPECT_EQ(engine.prev_map_mean(), 15.0f);
    feed(engine, marked_frame(grid, 7), grid.width_px());

    EXPECT_EQ(engine.frames_seen(), 3u);
    ASSERT_EQ(engine.map_count(), 2u);
    EXPECT_EQ(to_vector(engine.map(0)), std::vector<float>(12, 15.0f));
    EXPECT_EQ(to_vector(engine.map(1)), std::vector<float>(12, 35.0f));
    EXPECT_TRUE(engine.map(2).empty());
    // All maps lie end to end, 12 blocks each, so map 1 starts at index 12; the two reads below
    // check both sides of that seam.
    ASSERT_EQ(engine.maps().size(), 24u);
    EXPECT_EQ(engine.maps()[11], 15.0f);
    EXPECT_EQ(engine.maps()[12], 35.0f);
    EXPECT_EQ(engine.prev_map_mean(), 35.0f);
    EXPECT_EQ(engine.blocks_computed(), 24u);
    EXPECT_EQ(engine.blocks_reused(), 0u);
    EXPECT_EQ(engine.reused_share(), 0.0f);
}

TEST(DravelAnalyser, prev_map_mean_is_the_single_precision_mean_in_index_order)
{
    // Random frames give irrational d values of very different sizes, so the
    // float sum from -0.0 in index order differs from a double-precision mean.
    constexpr std::uint32_t width = 160;
    constexpr std::uint32_t height = 160;
    std::mt19937 rng(3);
    DravelAnalyser engine(width, height, 4, 25, 1, InterlaceMode::off);
    feed(engine, random_bytes(width * height, rng), width);
    feed(engine, random_bytes(width * height, rng), width);
    const std::span<const float> map = engine.map(0);
    // Adding a value to -0.0 returns that value unchanged, even another -0.0, so the start leaves
    // no trace. Each addition rounds to float, which makes the order of the 1600 blocks part of
    // the result.
    float sum = -0.0f;
    double exact_sum = 0.0;
    for (float d : map) {
        sum += d;
        exact_sum += d;
    }
    const float expected = sum / static_cast<float>(map.size());
    // If both means rounded to the same float, an engine that summed in double precision would
    // pass as well.
    ASSERT_NE(expected, static_cast<float>(exact_sum / static_cast<double>(map.size())))
        << "the frames must tell the two means apart";
    EXPECT_EQ(engine.prev_map_mean(), expected);
}

TEST(DravelAnalyser, identical_and_brightness_scaled_frames_give_all_zero_maps)
{
    constexpr std::uint32_t width = 40;
    constexpr std::uint32_t height = 24;
    std::mt19937 rng(11);
    // 127 is the largest value whose double, 254, fits in a byte. Doubling 128 would wrap to 0,
    // and the frame would no longer be a scaled copy.
    std::uniform_int_distribution<int> half(0, 127);
    std::vector<std::uint8_t> frame(width * height);
    for (auto& px : frame)
        px = static_cast<std::uint8_t>(half(rng));
    std::vector<std::uint8_t> doubled(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i)
        doubled[i] = static_cast<std::uint8_t>(2 * frame[i]);
    // 40x24 divides evenly by both sizes, into 10x6 and 5x3 blocks. Map 0 compares equal frames
    // and map 1 compares a frame with its double.
    for (std::uint16_t block : {4, 8}) {
        DravelAnalyser engine(width, height, block, 25, 1, InterlaceMode::off);
        feed(engine, frame, width);
        feed(engine, frame, width);
        feed(engine, doubled, width);
        ASSERT_EQ(engine.map_count(), 2u);
        for (float d : engine.maps())
            ASSERT_EQ(d, 0.0f) << "B " << block;
        EXPECT_EQ(engine.prev_map_mean(), 0.0f);
    }
}

}  // namespace
}  // namespace vantor::dravel
