/*
 * Checks how maps of floats become sidecar payload bytes, and how those bytes pass through the raw
 * deflate writer. The payload tests feed an encoder one map at a time, call finish, and compare
 * with bytes worked out by hand. The encoder carries state between maps, a previous mask or an
 * open group, so several tests look at what finish resets. The deflate tests collect the chunks
 * handed to a callback and inflate them again, or make the callback fail.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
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

// The whole payload of the maps in `values` (`blocks` values each), handed
// to the encoder one map at a time.
Bytes encoded(SidecarMode mode, std::span<const float> values, std::size_t blocks, float threshold,
              float d_max = 0.0f)
{
    // The value count must be a multiple of `blocks`, since subspan may not run past the end. The
    // mask modes work from `threshold` and the log mode from `d_max`; callers leave the other at
    // zero.
    SidecarPayloadEncoder encoder(mode, blocks, threshold, d_max);
    Bytes out;
    for (std::size_t first = 0; first < values.size(); first += blocks)
        encoder.add(values.subspan(first, blocks), out);
    encoder.finish(out);
    return out;
}

Bytes log_bytes(const std::vector<float>& values, float d_max)
{
    // Treats the whole list as one map, so each value yields one byte in the same order.
    return encoded(SidecarMode::uint8_log, values, values.size(), 0.0f, d_max);
}

TEST(SkipBitmask, puts_the_first_block_of_each_byte_in_its_top_bit)
{
    // 12 blocks, threshold 5: skip blocks are 0, 2, 8, 9 and 11. Block 3 equals
    // the threshold and block 10 is NaN: neither is a skip block.
    const std::vector<float> map = {1, 9, 4.9f, 5, 6, 7, 8, 9, 0, 0, kNaN, 2};
    Bytes mask;
    // Blocks 0 and 2 set bits 7 and 5 of the first byte; blocks 8, 9 and 11 set bits 7, 6 and 4 of
    // the second. The last four bits have no block and stay zero.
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
    // The first mask has no predecessor and is stored plain; the second is 0xF0 ^ 0xF1 = 0x01.
    EXPECT_EQ(encoded(SidecarMode::bitmask, std::span(maps).first(16), 8, 1.0f),
              (Bytes{0xF0, 0x01}));
    // The third chunk is 0xF1 ^ 0x0F, against the plain mask, not the stored 0x01.
    EXPECT_EQ(encoded(SidecarMode::bitmask, maps, 8, 1.0f), (Bytes{0xF0, 0x01, 0xFE}));
}

TEST(BitmaskChain, round_trips_multi_byte_masks_through_the_reader)
{
    constexpr std::size_t kBlocks = 12;
    constexpr std::size_t kMaps = 5;
    std::vector<float> maps(kMaps * kBlocks);
    // Gives whole numbers from 0 to 10, so none equals the threshold of 4.5 and every block is
    // clearly on one side of it.
    for (std::size_t i = 0; i < maps.size(); ++i)
        maps[i] = static_cast<float>((i * 7 + i / 5) % 11);
    const float threshold = 4.5f;

    const Bytes stored = encoded(SidecarMode::bitmask, maps, kBlocks, threshold);
    ASSERT_EQ(stored.size(), kMaps * 2);
    SidecarContents contents;
    // Builds the reader's structure by hand, without a file, filling in the mode, the grid, the
    // map count and the payload.
    contents.payload_mode = SidecarMode::bitmask;
    contents.header.cols = kBlocks;
    contents.header.rows = 1;
    contents.header.map_count = kMaps;
    contents.payload = stored;
    // Each chunk depends on the plain mask before it, so the chain is undone for all maps at once
    // and the single masks are then picked out of the result.
    const Bytes plain = plain_skip_masks(contents);
    for (std::size_t m = 0; m < kMaps; ++m) {
        for (std::size_t i = 0; i < kBlocks; ++i)
            EXPECT_EQ(mask_bit(skip_mask_of(contents, plain, m), i),
                      maps[m * kBlocks + i] < threshold)
                << m << "/" << i;
        EXPECT_EQ(plain[m * 2 + 1] & 0x0F, 0) << "unused bits of map " << m;
    }
}

TEST(LogQuantise, matches_the_worked_values_for_d_max_100)
{
    const std::vector<float> values = {0, 0.5f, 1, 10, 50, 99, 100, 150};
    // A byte is 255 * ln(1 + v) / ln(1 + d_max), rounded. For 10 that is 255 * 2.398 / 4.615 =
    // 132.49, so 132. For 150 the formula gives about 277, which is clamped to 255.
    EXPECT_EQ(log_bytes(values, 100.0f), (Bytes{0, 22, 38, 132, 217, 254, 255, 255}));
}

TEST(LogQuantise, gives_zero_where_there_is_no_range_or_no_value)
{
    EXPECT_EQ(log_bytes({0, 0, 0}, 0.0f), (Bytes{0, 0, 0}));
    // A stray positive value with d_max 0 still has no range to be placed in.
    EXPECT_EQ(log_bytes({3.0f}, 0.0f), (Bytes{0}));
    const std::vector<float> odd = {-2.0f, kNaN, -kNaN, std::numeric_limits<float>::infinity()};
    EXPECT_EQ(log_bytes(odd, 100.0f), (Bytes{0, 0, 0, 255}));
    // The second argument here is the logarithm of the range, not d_max as in log_bytes.
    EXPECT_EQ(log_quantise(5.0f, kNaN), 0);
}

TEST(LogQuantise, rounds_halves_away_from_zero)
{
    // This value scales to exactly 2.5 with d_max = 100: half-even rounding
    // would give 2.
    const float log_range = std::log(101.0f);
    const float value = 0x1.7b2ba6p-5f;
    // Guards the premise: if the logarithm came out slightly different here, the value would no
    // longer be a tie and the next check would prove nothing about rounding.
    ASSERT_EQ(255.0f * (std::log(value + 1.0f) / log_range), 2.5f);
    EXPECT_EQ(log_quantise(value, log_range), 3);
}

TEST(HalfFloatPayload, stores_each_half_little_endian_after_what_is_there)
{
    // The leading 0xAA shows that the payload is appended, not written over what the buffer holds.
    Bytes out = {0xAA};
    append_half_float_payload(std::vector<float>{1.0f, 0.3f}, out);
    EXPECT_EQ(out, (Bytes{0xAA, 0x00, 0x3C, 0xCC, 0x34}));
}

TEST(GopBitmask, ors_sixty_maps_per_group_without_chaining)
{
    // 130 maps of 3 blocks: block 0 skips only in map 59 (group 0), block 1
    // only in map 60 (group 1), block 2 in every map of group 2 and in map 0.
    constexpr std::size_t kMaps = 130;
    // Value m * 3 + b belongs to block b of map m; 10 is above the threshold of 1, so a block
    // skips only where a zero is put in.
    std::vector<float> maps(kMaps * 3, 10.0f);
    maps[59 * 3 + 0] = 0.0f;
    maps[60 * 3 + 1] = 0.0f;
    maps[0 * 3 + 2] = 0.0f;
    for (std::size_t m = 120; m < kMaps; ++m)
        maps[m * 3 + 2] = 0.0f;

    // A started group counts as a whole one: 130 maps make groups of 60, 60 and 10.
    EXPECT_EQ(gop_count(0), 0u);
    EXPECT_EQ(gop_count(60), 1u);
    EXPECT_EQ(gop_count(61), 2u);
    EXPECT_EQ(gop_count(kMaps), 3u);
    // Group 0 collects block 0 from map 59 and block 2 from map 0, giving 1010. Chained masks
    // would make the second byte 0xA0 ^ 0x40 = 0xE0 instead of 0x40.
    EXPECT_EQ(encoded(SidecarMode::gop, maps, 3, 1.0f),
              (Bytes{0b1010'0000, 0b0100'0000, 0b0010'0000}));
}

TEST(GopBitmask, gives_each_group_when_its_last_map_arrives_and_the_short_one_at_the_finish)
{
    // One block that skips only in map 61: groups 0, 1 and a finish that
    // restarts the chain of groups.
    SidecarPayloadEncoder encoder(SidecarMode::gop, 1, 1.0f, 0.0f);
    Bytes out;
    const float kept = 5.0f;
    const float skip = 0.0f;
    // Fifty-nine maps are one short of a group, so no byte may appear until the next add.
    for (int m = 0; m < 59; ++m)
        encoder.add(std::span(&kept, 1), out);
    EXPECT_TRUE(out.empty());
    encoder.add(std::span(&kept, 1), out);
    EXPECT_EQ(out, (Bytes{0x00}));
    encoder.add(std::span(&kept, 1), out);
    // This is map 61, the second of group 1. Its skip bit is held in the encoder until finish
    // writes the short group as 0x80.
    encoder.add(std::span(&skip, 1), out);
    EXPECT_EQ(out, (Bytes{0x00}));
    encoder.finish(out);
    EXPECT_EQ(out, (Bytes{0x00, 0x80}));
    encoder.finish(out);
    EXPECT_EQ(out, (Bytes{0x00, 0x80})) << "a second finish holds nothing back";
    // A map without a skip shows that the bit from the group before was cleared: a leftover would
    // give 0x80 here.
    encoder.add(std::span(&kept, 1), out);
    encoder.finish(out);
    EXPECT_EQ(out, (Bytes{0x00, 0x80, 0x00})) << "after a finish a new group starts";
}

TEST(BitmaskChain, starts_a_new_chain_after_finish)
{
    const std::vector<float> map = {0, 5, 5, 5, 5, 5, 5, 5};
    SidecarPayloadEncoder encoder(SidecarMode::bitmask, 8, 1.0f, 0.0f);
    Bytes out;
    encoder.add(map, out);
    encoder.add(map, out);
    encoder.finish(out);
    encoder.add(map, out);
    // The repeated map gives 0x80 ^ 0x80 = 0x00. After finish the same map is stored plain again;
    // had the old mask survived, the last byte would be 0x00 too.
    EXPECT_EQ(out, (Bytes{0x80, 0x00, 0x80}));
}

// Fixed-seed bytes that deflate cannot shrink much.
Bytes noise(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
        // The unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform. The top byte is used because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// The compressed stream of `input` written in pieces of the given sizes
// (cycled), with the chunks the writer handed out.
struct Deflated {
    Bytes stream;
    std::vector<std::size_t> chunk_sizes;
    std::uint64_t reported = 0;  // what finish() returned
};

Deflated deflate_in_pieces(const Bytes& input, const std::vector<std::size_t>& piece_sizes)
{
    // Declared before the writer, so it is destroyed after it and the callback's reference stays
    // valid for the writer's whole life.
    Deflated d;
    auto writer =
        RawDeflateWriter::open(kSidecarDeflateLevel, [&d](std::span<const std::uint8_t> chunk) {
            d.stream.insert(d.stream.end(), chunk.begin(), chunk.end());
            d.chunk_sizes.push_back(chunk.size());
            return success();
        });
    EXPECT_TRUE(writer.ok());
    // The ASSERT macros need a function returning void, so failures are recorded with EXPECT and
    // the early return is written out.
    if (!writer.ok())
        return d;
    std::span<const std::uint8_t> rest(input);
    // The size list must not be empty and needs at least one non-zero entry, or `rest` would stop
    // shrinking. A zero entry makes a deliberate empty write.
    for (std::size_t i = 0; !rest.empty(); ++i) {
        const std::size_t piece = std::min(rest.size(), piece_sizes[i % piece_sizes.size()]);
        EXPECT_TRUE(writer->write(rest.first(piece)).ok());
        rest = rest.subspan(piece);
    }
    EXPECT_EQ(writer->bytes_in(), input.size());
    auto finished = writer->finish();
    EXPECT_TRUE(finished.ok()) << finished.error().message();
    if (finished.ok())
        d.reported = finished.value();
    return d;
}

TEST(RawDeflate, round_trips_without_zlib_framing_in_chunks_of_at_most_256_kib)
{
    const Bytes input = noise(std::size_t{1} << 20, 3);
    const Deflated d = deflate_in_pieces(input, {input.size()});
    EXPECT_EQ(d.reported, d.stream.size());
    // Noise barely shrinks, so 1 MiB of it needs at least four chunks at the 256 KiB limit.
    EXPECT_GT(d.chunk_sizes.size(), 3u);
    for (std::size_t size : d.chunk_sizes)
        EXPECT_LE(size, std::size_t{256} << 10);
    auto inflated = inflate_raw_exact(d.stream, input.size());
    ASSERT_TRUE(inflated.ok()) << inflated.error().message();
    EXPECT_TRUE(inflated.value() == input);

    // Nothing is written for an empty input, so finish alone must produce the closing block that
    // makes this a complete stream.
    const Deflated empty = deflate_in_pieces({}, {1});
    EXPECT_GT(empty.stream.size(), 0u);
    auto inflated_empty = inflate_raw_exact(empty.stream, 0);
    ASSERT_TRUE(inflated_empty.ok()) << inflated_empty.error().message();
    EXPECT_TRUE(inflated_empty.value().empty());
}

TEST(RawDeflate, the_stream_does_not_depend_on_how_the_input_is_split)
{
    // Half noise, half a repeating pattern, so both literal runs and long
    // matches cross the piece boundaries.
    Bytes input = noise(300000, 11);
    // Squares modulo 251 repeat every 251 bytes, which gives the compressor long matches.
    for (std::size_t i = 0; i < 300000; ++i)
        input.push_back(static_cast<std::uint8_t>((i * i) % 251));
    const Bytes whole = deflate_in_pieces(input, {input.size()}).stream;
    // The lists cover single bytes, empty writes, large blocks, and a two-byte piece that holds
    // the last noise byte and the first pattern byte.
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{1}, {0, 7, 4096, 1}, {65536, 3}, {299999, 2}}) {
        EXPECT_TRUE(deflate_in_pieces(input, pieces).stream == whole)
            << "first piece " << pieces.front();
    }
}

TEST(RawDeflate, an_output_failure_ends_the_stream_with_that_error)
{
    int calls = 0;
    auto writer = RawDeflateWriter::open(kSidecarDeflateLevel,
                                         [&calls](std::span<const std::uint8_t>) -> Status {
                                             ++calls;
                                             return Error("disk full");
                                         });
    ASSERT_TRUE(writer.ok());
    // A megabyte of noise is more than the writer can hold back, so the callback already runs
    // during write and not first in finish.
    const Bytes input = noise(std::size_t{1} << 20, 5);
    const Status written = writer->write(input);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "disk full");
    // After the first error the callback must not be called again, even though much input is left.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vantor::dravel
