#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/format/raw_deflate.hpp"
#include "dravel/format/raw_inflate.hpp"
#include "dravel/format/sidecar_maps.hpp"
#include "dravel/format/sidecar_payloads.hpp"

namespace vantor::dravel {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SkipBitmask, puts_the_first_block_of_each_byte_in_its_top_bit)
{
    // 12 blocks, threshold 5: skip blocks are 0, 2, 8, 9 and 11. Block 3 equals
    // the threshold and block 10 is NaN: neither is a skip block.
    const std::vector<float> map = {1, 9, 4.9f, 5, 6, 7, 8, 9, 0, 0, kNaN, 2};
    Bytes mask;
    append_skip_bitmask(map, 5.0f, mask);
    EXPECT_EQ(mask, (Bytes{0b1010'0000, 0b1101'0000}));
}

TEST(SkipBitmask, sizes_are_whole_bytes_rounded_up)
{
    EXPECT_EQ(bitmask_bytes(0), 0u);
    EXPECT_EQ(bitmask_bytes(1), 1u);
    EXPECT_EQ(bitmask_bytes(8), 1u);
    EXPECT_EQ(bitmask_bytes(9), 2u);
    EXPECT_EQ(bitmask_bytes(12), 2u);
}

TEST(BitmaskChain, xors_each_map_with_the_previous_plain_mask)
{
    // Plain masks 0xF0, 0xF1, 0x0F with 8 blocks and threshold 1.
    const std::vector<float> maps = {
        0, 0, 0, 0, 5, 5, 5, 5,  //
        0, 0, 0, 0, 5, 5, 5, 0,  //
        5, 5, 5, 5, 0, 0, 0, 0,
    };
    EXPECT_EQ(bitmask_chain_payload(std::span(maps).first(16), 2, 8, 1.0f), (Bytes{0xF0, 0x01}));
    // The third chunk is 0xF1 ^ 0x0F, against the plain mask, not the stored 0x01.
    EXPECT_EQ(bitmask_chain_payload(maps, 3, 8, 1.0f), (Bytes{0xF0, 0x01, 0xFE}));
}

TEST(BitmaskChain, round_trips_multi_byte_masks_through_the_reader)
{
    constexpr std::size_t kBlocks = 12;
    constexpr std::size_t kMaps = 5;
    std::vector<float> maps(kMaps * kBlocks);
    for (std::size_t i = 0; i < maps.size(); ++i)
        maps[i] = static_cast<float>((i * 7 + i / 5) % 11);
    const float threshold = 4.5f;

    const Bytes stored = bitmask_chain_payload(maps, kMaps, kBlocks, threshold);
    ASSERT_EQ(stored.size(), kMaps * 2);
    SidecarContents contents;
    contents.payload_mode = SidecarMode::bitmask;
    contents.header.cols = kBlocks;
    contents.header.rows = 1;
    contents.header.map_count = kMaps;
    contents.payload = stored;
    const Bytes plain = plain_skip_masks(contents);
    for (std::size_t m = 0; m < kMaps; ++m) {
        for (std::size_t i = 0; i < kBlocks; ++i)
            EXPECT_EQ(mask_bit(skip_mask_of(contents, plain, m), i), maps[m * kBlocks + i] < threshold)
                << m << "/" << i;
        EXPECT_EQ(plain[m * 2 + 1] & 0x0F, 0) << "unused bits of map " << m;
    }
}

TEST(LogQuantise, matches_the_worked_values_for_d_max_100)
{
    const std::vector<float> values = {0, 0.5f, 1, 10, 50, 99, 100, 150};
    EXPECT_EQ(log_quantised_payload(values, 100.0f), (Bytes{0, 22, 38, 132, 217, 254, 255, 255}));
}

TEST(LogQuantise, gives_zero_where_there_is_no_range_or_no_value)
{
    EXPECT_EQ(log_quantised_payload(std::vector<float>{0, 0, 0}, 0.0f), (Bytes{0, 0, 0}));
    // A stray positive value with d_max 0 still has no range to be placed in.
    EXPECT_EQ(log_quantised_payload(std::vector<float>{3.0f}, 0.0f), (Bytes{0}));
    const std::vector<float> odd = {-2.0f, kNaN, -kNaN, std::numeric_limits<float>::infinity()};
    EXPECT_EQ(log_quantised_payload(odd, 100.0f), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(log_quantise(5.0f, kNaN), 0);
}

TEST(LogQuantise, rounds_halves_away_from_zero)
{
    // This value scales to exactly 2.5 with d_max = 100: half-even rounding
    // would give 2.
    const float log_range = std::log(101.0f);
    const float value = 0x1.7b2ba6p-5f;
    ASSERT_EQ(255.0f * (std::log(value + 1.0f) / log_range), 2.5f);
    EXPECT_EQ(log_quantise(value, log_range), 3);
}

TEST(HalfFloatPayload, stores_each_half_little_endian_after_what_is_there)
{
    Bytes out = {0xAA};
    append_half_float_payload(std::vector<float>{1.0f, 0.3f}, out);
    EXPECT_EQ(out, (Bytes{0xAA, 0x00, 0x3C, 0xCC, 0x34}));
}

TEST(GopBitmask, ors_sixty_maps_per_group_without_chaining)
{
    // 130 maps of 3 blocks: block 0 skips only in map 59 (group 0), block 1
    // only in map 60 (group 1), block 2 in every map of group 2 and in map 0.
    constexpr std::size_t kMaps = 130;
    std::vector<float> maps(kMaps * 3, 10.0f);
    maps[59 * 3 + 0] = 0.0f;
    maps[60 * 3 + 1] = 0.0f;
    maps[0 * 3 + 2] = 0.0f;
    for (std::size_t m = 120; m < kMaps; ++m)
        maps[m * 3 + 2] = 0.0f;

    EXPECT_EQ(gop_count(0), 0u);
    EXPECT_EQ(gop_count(60), 1u);
    EXPECT_EQ(gop_count(61), 2u);
    EXPECT_EQ(gop_count(kMaps), 3u);
    EXPECT_EQ(gop_bitmask_payload(maps, kMaps, 3, 1.0f), (Bytes{0b1010'0000, 0b0100'0000, 0b0010'0000}));
}

TEST(RawDeflate, round_trips_without_zlib_framing_and_appends)
{
    Bytes input(100000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>((i * i) % 251);

    Bytes out = {1, 2, 3};
    auto written = append_raw_deflate(input, kSidecarDeflateLevel, out);
    ASSERT_TRUE(written.ok()) << written.error().message();
    ASSERT_EQ(out.size(), 3 + written.value());
    EXPECT_EQ((Bytes(out.begin(), out.begin() + 3)), (Bytes{1, 2, 3}));
    auto inflated = inflate_raw_exact(std::span(out).subspan(3), input.size());
    ASSERT_TRUE(inflated.ok()) << inflated.error().message();
    EXPECT_EQ(inflated.value(), input);

    Bytes empty_out;
    auto empty = append_raw_deflate({}, kSidecarDeflateLevel, empty_out);
    ASSERT_TRUE(empty.ok());
    EXPECT_GT(empty.value(), 0u);
    auto inflated_empty = inflate_raw_exact(empty_out, 0);
    ASSERT_TRUE(inflated_empty.ok()) << inflated_empty.error().message();
    EXPECT_TRUE(inflated_empty.value().empty());
}

}  // namespace
}  // namespace vantor::dravel
