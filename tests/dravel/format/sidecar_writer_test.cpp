/*
 * Pins down the sidecar format and its writer: header bytes, the payloads of modes 0 to 3, the
 * lines shown to the user, error messages and the default file name. The mode tests pass float
 * maps through write_and_read, which writes a real file, parses it back and hands over the raw
 * bytes, the parsed contents and the shown lines together. A larger test compares the file with
 * the in-memory image and with a payload encoder driven by hand. The failure tests call
 * write_sidecar directly, because write_and_read expects success; EndsEarly serves one of them as
 * a map source that stops part-way.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/format/sidecar_header.hpp"
#include "dravel/format/sidecar_maps.hpp"
#include "dravel/format/sidecar_mode.hpp"
#include "dravel/format/sidecar_payloads.hpp"
#include "dravel/format/sidecar_reader.hpp"
#include "dravel/format/sidecar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantor::dravel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes file_bytes(const std::filesystem::path& path)
{
    const std::string text = vantor::test::read_file(path);
    return Bytes(text.begin(), text.end());
}

// Deflate sizes are not fixed in these tests, so the expected ratio is worked out from the size
// actually stored: 6 bytes held in 4 would give "1.5". `compressed` must not be zero.
std::string ratio_text(std::size_t uncompressed, std::size_t compressed)
{
    return fmt::format("{:.1f}", static_cast<float>(uncompressed) / static_cast<float>(compressed));
}

// Leaves mean_d and d_max at their defaults; a test whose mode depends on them sets them
// afterwards. The picture size follows from the grid, so 40x30 blocks give 320x240 pixels.
SidecarFields fields_of(std::uint32_t map_count, std::uint32_t cols, std::uint32_t rows)
{
    SidecarFields fields;
    fields.map_count = map_count;
    fields.width = cols * 8;
    fields.height = rows * 8;
    fields.block_size = 8;
    fields.cols = cols;
    fields.rows = rows;
    fields.frame_rate_num = 30000;
    fields.frame_rate_den = 1001;
    return fields;
}

// `values` as the maps `fields` describes (a short array gives short maps).
InMemoryMaps maps_in(const std::vector<float>& values, const SidecarFields& fields)
{
    // Widening cols first makes the product a std::size_t calculation instead of a 32-bit one.
    return InMemoryMaps(values, fields.map_count, std::size_t{fields.cols} * fields.rows);
}

// If writing or parsing fails, `read` stays default and `lines` may be empty, which is why callers
// assert sizes before they index.
struct Written {
    Bytes bytes;
    SidecarContents read;
    std::vector<std::string> lines;
};

// Writes the sidecar to a fresh file and reads it back with the reader.
Written write_and_read(const SidecarFields& fields, const std::vector<float>& values,
                       std::uint8_t mode, float threshold_ratio)
{
    // The directory goes out of scope on return, so everything a test needs later is copied into
    // Written.
    vantor::test::TempDir dir;
    const std::string path = (dir / "clip.dravel").string();
    const SidecarWrite written =
        write_sidecar(path, fields, maps_in(values, fields), mode, threshold_ratio);
    // This helper returns a value, so it cannot use the ASSERT macros, which need a void function.
    // The checks therefore carry on after a failure, and the steps below guard each access
    // themselves. The streamed error() is evaluated only when the check fails, so it is not called
    // on a good status.
    EXPECT_TRUE(written.status.ok()) << written.status.error().message();
    Written w;
    w.bytes = file_bytes(path);
    auto read = parse_sidecar(w.bytes);
    EXPECT_TRUE(read.ok()) << read.error().message();
    if (read.ok())
        w.read = std::move(read).value();
    EXPECT_TRUE(written.payload.has_value());
    if (written.payload) {
        EXPECT_EQ(written.payload->total_bytes, w.bytes.size());
        // The lines the program shows for this sidecar, in their order.
        w.lines = {written.payload->mode_line,
                   sidecar_summary_line(fields, mode, written.payload->total_bytes),
                   sidecar_written_line(path, written.payload->total_bytes)};
        // Checked here because the temporary path is known only inside this helper; the other two
        // lines are left to the tests.
        EXPECT_EQ(w.lines[2],
                  fmt::format("Written: {} ({:.1f} KB)", path, w.bytes.size() / 1024.0f));
    }
    return w;
}

// Fields wider than their slot keep their low 16 bits: 0x10003 columns become 3. The low byte
// comes first, so 1080 = 0x0438 is stored as 0x38, 0x04. The five 16-bit fields after the version
// end at byte 16, three 32-bit ones at byte 28, then come the mode and three zero bytes. Mode 7
// shows that an unknown mode number is written unchanged.
TEST(SidecarHeader, lays_out_every_field_little_endian_with_low_16_bits)
{
    SidecarHeader h;
    h.width = 70000;  // 0x11170 -> 0x1170
    h.height = 1080;
    h.block_size = 4;
    h.cols = 0x10003;
    h.rows = 270;
    h.map_count = 0x01020304;
    h.frame_rate_num = 30000;
    h.frame_rate_den = 1001;
    h.mode = 7;
    const auto bytes = encode_sidecar_header(h);
    const std::array<std::uint8_t, 32> expected = {
        'D',  'R',  'V',  'L',  2,    0,                       //
        0x70, 0x11, 0x38, 0x04, 4,    0,    3, 0, 0x0E, 0x01,  //
        0x04, 0x03, 0x02, 0x01,                                //
        0x30, 0x75, 0,    0,    0xE9, 0x03, 0, 0,              //
        7,    0,    0,    0,
    };
    EXPECT_EQ(bytes, expected);
}

// With a threshold of 5, map 0 skips blocks 0, 2 and 8 to 11, giving the mask A0 F0 with block 0
// in the top bit. Map 1 loses block 10 and gives A0 D0; map 2 gives 5F 20. Storing each mask XORed
// with the one before makes the payload A0 F0, 00 20, FF F0.
TEST(SidecarWriter, mode_0_stores_threshold_mean_and_the_xor_chain_of_skip_masks)
{
    // Three maps of 4x3 = 12 blocks, so each mask takes two bytes.
    const std::vector<float> values = {
        1, 9, 2, 9, 9, 9, 9, 9, 0, 0, 0, 0,  //
        1, 9, 2, 9, 9, 9, 9, 9, 0, 0, 9, 0,  //
        9, 1, 9, 1, 1, 1, 1, 1, 9, 9, 0, 9,
    };
    SidecarFields fields = fields_of(3, 4, 3);
    fields.mean_d = 4.0f;
    fields.d_max = 9.0f;
    const float threshold = 1.25f * 4.0f;

    const Written w = write_and_read(fields, values, 0, 1.25f);
    EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.begin() + 4), "DRVL");
    EXPECT_EQ(w.read.version, 2);
    EXPECT_EQ(w.read.header.mode, 0);
    EXPECT_EQ(w.read.header.map_count, 3u);
    EXPECT_EQ(w.read.header.cols, 4u);
    EXPECT_EQ(w.read.header.rows, 3u);
    EXPECT_EQ(w.read.header.width, 32u);
    EXPECT_EQ(w.read.header.height, 24u);
    EXPECT_EQ(w.read.header.block_size, 8u);
    EXPECT_EQ(w.read.header.frame_rate_num, 30000u);
    EXPECT_EQ(w.read.header.frame_rate_den, 1001u);
    EXPECT_EQ(w.read.threshold, threshold);
    EXPECT_EQ(w.read.mean_d, 4.0f);
    // Must stop the test on a wrong size, as the next checks index into the payload. Three masks
    // of two bytes make 6.
    ASSERT_EQ(w.read.payload.size(), 6u);
    // Map 1 differs from map 0 only at block 10, so its stored chunk is that one bit.
    EXPECT_EQ(w.read.payload[2], 0x00);
    EXPECT_EQ(w.read.payload[3], 0x20);

    // Undoes the chain first, because a stored chunk after the first holds only differences and
    // cannot be compared with the threshold. The comparison is strict: a block equal to the
    // threshold would not count as skipped.
    const Bytes plain = plain_skip_masks(w.read);
    for (std::size_t m = 0; m < 3; ++m)
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(mask_bit(skip_mask_of(w.read, plain, m), i), values[m * 12 + i] < threshold)
                << m << "/" << i;

    ASSERT_EQ(w.lines.size(), 3u);
    EXPECT_EQ(w.lines[0],
              fmt::format("Mode 0: bitmask+XOR 6B -> deflate {}B ({}x)",
                          w.read.stored_payload_bytes, ratio_text(6, w.read.stored_payload_bytes)));
    // "0.0KB" holds only while the file stays under 52 bytes: 51 / 1024 = 0.0498 still rounds to
    // 0.0.
    EXPECT_EQ(w.lines[1], fmt::format("Dravel: mode=0, 3 frames, 4x3 blocks, total={}B (0.0KB)",
                                      w.bytes.size()));
}

// The expected bytes fit 255 * ln(1 + v) / ln(1 + d_max) with the fraction dropped. For v = 10 and
// d_max = 100 that is 255 * 2.398 / 4.615 = 132.49, stored as 132. d_max is set below the largest
// value here, so 150 must be clamped to 255 and not wrap round in the byte.
TEST(SidecarWriter, mode_1_stores_log_quantised_bytes_against_d_max)
{
    const std::vector<float> values = {0, 0.5f, 1, 10, 50, 99, 100, 150};
    SidecarFields fields = fields_of(1, 4, 2);
    fields.mean_d = 51.3125f;
    fields.d_max = 100.0f;

    const Written w = write_and_read(fields, values, 1, 1.0f);
    EXPECT_EQ(w.read.header.mode, 1);
    EXPECT_EQ(w.read.d_max, 100.0f);
    EXPECT_EQ(w.read.mean_d, 51.3125f);
    EXPECT_EQ(w.read.payload, (Bytes{0, 22, 38, 132, 217, 254, 255, 255}));
    ASSERT_EQ(w.lines.size(), 3u);
    EXPECT_EQ(w.lines[0],
              fmt::format("Mode 1: uint8 8B -> deflate {}B ({}x), d_max=100.0",
                          w.read.stored_payload_bytes, ratio_text(8, w.read.stored_payload_bytes)));
}

// Halves are cut, not rounded: 0.3 is 1.2 * 2^-2, whose mantissa 0.2 * 1024 = 204.8 becomes 0xCC,
// so the half is 0x34CC. The float just below 2050 falls to 2048 (0x6800), as halves are 2 apart
// there. 70000 is held at the largest finite half, 0x7BFF, and -3 becomes zero. 3e-8 lies below
// the smallest subnormal, about 5.96e-8, and gives zero, while 6e-8 gives 0x0001. NaN stays NaN as
// 0x7E00.
TEST(SidecarWriter, mode_2_and_unknown_modes_store_raw_truncated_halves)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {
        1.0f, 0.3f, std::nextafter(2050.0f, 0.0f), 70000.0f, -3.0f, 3e-8f, 6e-8f, nan};
    const Bytes expected_payload = {0x00, 0x3C, 0xCC, 0x34, 0x00, 0x68, 0xFF, 0x7B,
                                    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x7E};
    SidecarFields fields = fields_of(2, 2, 2);
    fields.mean_d = 1.0f;
    fields.d_max = 70000.0f;

    for (std::uint8_t mode : {std::uint8_t{2}, std::uint8_t{7}, std::uint8_t{255}}) {
        // The cast matters: a stream would print an 8-bit mode as a character, not as a number.
        SCOPED_TRACE(static_cast<int>(mode));
        const Written w = write_and_read(fields, values, mode, 1.0f);
        EXPECT_EQ(w.read.header.mode, mode);
        EXPECT_EQ(w.bytes.size(), 32u + 16u);
        EXPECT_EQ(w.read.payload, expected_payload);
        ASSERT_EQ(w.lines.size(), 3u);
        // The payload line says "Mode 2" for modes 7 and 255 as well, since it names the encoding
        // used; the header and the summary line keep the number that was asked for.
        EXPECT_EQ(w.lines[0], "Mode 2: float16 16B (raw)");
        EXPECT_EQ(w.lines[1],
                  fmt::format("Dravel: mode={}, 2 frames, 2x2 blocks, total=48B (0.0KB)", mode));
    }
}

// The threshold is 0.5 * 7.9 = 3.95, so 0.5 skips and 8 does not. Maps 60 and 119 are the first
// and last of group 1, so a group boundary off by one would move a bit into a neighbouring byte.
// Map 129 ends a last group of only 10 maps, which must still get its own mask.
TEST(SidecarWriter, mode_3_stores_one_ored_mask_per_sixty_maps)
{
    // 130 maps of 2 blocks: block 0 skips once in each of the three groups
    // (maps 0, 119, 129), block 1 only in map 60 (group 1).
    constexpr std::uint32_t kMaps = 130;
    std::vector<float> values(kMaps * 2, 8.0f);
    for (std::uint32_t m : {0u, 119u, 129u})
        values[m * 2] = 0.5f;
    values[60 * 2 + 1] = 0.5f;
    SidecarFields fields = fields_of(kMaps, 2, 1);
    fields.mean_d = 7.9f;
    fields.d_max = 8.0f;

    const Written w = write_and_read(fields, values, 3, 0.5f);
    EXPECT_EQ(w.read.header.mode, 3);
    EXPECT_EQ(w.read.header.map_count, kMaps);
    EXPECT_EQ(w.read.threshold, 0.5f * 7.9f);
    EXPECT_EQ(w.read.mean_d, 7.9f);
    EXPECT_EQ(w.read.group_maps, 60u);
    EXPECT_EQ(w.read.payload, (Bytes{0b1000'0000, 0b1100'0000, 0b1000'0000}));
    ASSERT_EQ(w.lines.size(), 3u);
    EXPECT_EQ(w.lines[0],
              fmt::format("Mode 3: GOP bitmask (3 GOPs, 60f each) 3B -> deflate {}B ({}x)",
                          w.read.stored_payload_bytes, ratio_text(3, w.read.stored_payload_bytes)));
}

// A deflate stream with no input still takes some bytes, so the file size is the fixed part plus
// whatever was stored. The fixed part is the 32-byte header, two 4-byte fields for modes 0 and 1,
// and a third, the group length, for mode 3.
TEST(SidecarWriter, no_maps_gives_header_fields_and_an_empty_payload)
{
    struct Case {
        std::uint8_t mode;
        std::size_t fixed_bytes;  // header plus the mode's own fields
        std::string mode_line_start;
    };
    const Case cases[] = {
        {0, 40, "Mode 0: bitmask+XOR 0B -> deflate "},
        {1, 40, "Mode 1: uint8 0B -> deflate "},
        {2, 32, "Mode 2: float16 0B (raw)"},
        {3, 44, "Mode 3: GOP bitmask (0 GOPs, 60f each) 0B -> deflate "},
    };
    const std::vector<float> none;
    const SidecarFields fields = fields_of(0, 40, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const Written w = write_and_read(fields, none, c.mode, 1.0f);
        EXPECT_EQ(w.read.header.map_count, 0u);
        EXPECT_EQ(w.read.header.cols, 40u);
        EXPECT_EQ(w.read.header.rows, 30u);
        EXPECT_TRUE(w.read.payload.empty());
        EXPECT_EQ(w.bytes.size(), c.fixed_bytes + w.read.stored_payload_bytes);
        ASSERT_EQ(w.lines.size(), 3u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The compressed size that follows is left open.
        EXPECT_EQ(w.lines[0].rfind(c.mode_line_start, 0), 0u) << w.lines[0];
        EXPECT_EQ(w.lines[1],
                  fmt::format("Dravel: mode={}, 0 frames, 40x30 blocks, total={}B (0.0KB)", c.mode,
                              w.bytes.size()));
    }
}

TEST(SidecarWriter, prints_sizes_in_kilobytes_with_one_decimal)
{
    // 2 * 768 halves + 32 = 1568 bytes = 1.53125 KB.
    const std::vector<float> values(768, 1.0f);
    const Written w = write_and_read(fields_of(3, 16, 16), values, 2, 1.0f);
    ASSERT_EQ(w.lines.size(), 3u);
    EXPECT_EQ(w.lines[1], "Dravel: mode=2, 3 frames, 16x16 blocks, total=1568B (1.5KB)");
    // The two lines format the size differently: "1.5KB" in the summary, "1.5 KB" with a space
    // here.
    EXPECT_NE(w.lines[2].find(" (1.5 KB)"), std::string::npos) << w.lines[2];
}

TEST(SidecarWriter, file_and_memory_image_hold_the_payload_encoder_output_in_every_mode)
{
    // 130 maps (groups of 60, 60 and 10) of 199 x 97 blocks (an odd bitmask
    // length), values with enough variety that the stored payloads of modes
    // 0, 1 and 2 exceed the 256 KiB of a deflate chunk and of the file
    // buffer, so both are handed over many times while the maps reach the
    // writer one at a time.
    constexpr std::uint32_t maps = 130;
    constexpr std::uint32_t cols = 199;
    constexpr std::uint32_t rows = 97;
    constexpr std::size_t blocks = std::size_t{cols} * rows;
    std::vector<float> values(maps * blocks);
    // A fixed seed gives the same values on every run. The generator relies on unsigned arithmetic
    // wrapping at 2^32, and the shift drops its low 12 bits, which repeat with short periods. The
    // remaining 20 bits divided by 97 give values from 0 to about 10810.
    std::uint32_t state = 7;
    double sum = 0.0;
    SidecarFields fields = fields_of(maps, cols, rows);
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 12) / 97.0f;
        sum += v;
        fields.d_max = std::max(fields.d_max, v);
    }
    fields.mean_d = static_cast<float>(sum / static_cast<double>(values.size()));
    const float threshold_ratio = 0.8f;
    // One sequence serves build_sidecar and write_sidecar in every mode, so each read() has to
    // start again from the first map.
    const InMemoryMaps sequence(values, maps, blocks);
    for (std::uint8_t mode : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto image = build_sidecar(fields, sequence, mode, threshold_ratio);
        ASSERT_TRUE(image.ok()) << image.error().message();
        vantor::test::TempDir dir;
        const std::string path = (dir / "run.dravel").string();
        const SidecarWrite written = write_sidecar(path, fields, sequence, mode, threshold_ratio);
        ASSERT_TRUE(written.status.ok()) << written.status.error().message();
        EXPECT_TRUE(file_bytes(path) == image->bytes);
        ASSERT_TRUE(written.payload.has_value());
        EXPECT_EQ(written.payload->mode_line, image->mode_line);
        EXPECT_EQ(written.payload->total_bytes, image->bytes.size());

        // Repeats the encoding without the writer around it. Maps must be added in order, and
        // finish must come last: the encoder is not told the map count, so only finish can reveal
        // that the last group of 10 maps in mode 3 is complete.
        SidecarPayloadEncoder encoder(sidecar_mode(mode), blocks, threshold_ratio * fields.mean_d,
                                      fields.d_max);
        Bytes expected;
        for (std::size_t m = 0; m < maps; ++m)
            encoder.add(std::span(values).subspan(m * blocks, blocks), expected);
        encoder.finish(expected);
        auto read = parse_sidecar(image->bytes);
        ASSERT_TRUE(read.ok()) << read.error().message();
        EXPECT_TRUE(read->payload == expected);
        // Mode 3 is left out because it holds just three masks of 2413 bytes (19303 blocks / 8,
        // rounded up), 7239 bytes even before deflate.
        if (mode != 3) {
            EXPECT_GT(read->stored_payload_bytes, std::size_t{256} << 10);
        }
    }
}

// One map of 4 halves takes 32 + 8 = 40 bytes. If the old content were not cut off, the file would
// still be 5000 bytes long.
TEST(SidecarWriter, truncates_an_existing_longer_file)
{
    vantor::test::TempDir dir;
    const auto path = dir / "old.dravel";
    vantor::test::write_file(path, std::string(5000, 'x'));
    const std::vector<float> values(4, 1.0f);
    const SidecarFields fields = fields_of(1, 2, 2);
    ASSERT_TRUE(write_sidecar(path.string(), fields, maps_in(values, fields), 2, 1.0f).status.ok());
    EXPECT_EQ(std::filesystem::file_size(path), 40u);
}

// The parent directory "missing" is never made, so opening the file fails. The message carries the
// path and the system's own text is kept apart as the cause.
TEST(SidecarWriter, reports_a_file_it_cannot_create_and_no_payload)
{
    vantor::test::TempDir dir;
    const std::string path = (dir / "missing" / "clip.dravel").string();
    const std::vector<float> values(4, 1.0f);
    const SidecarFields fields = fields_of(1, 2, 2);
    const SidecarWrite written = write_sidecar(path, fields, maps_in(values, fields), 0, 1.0f);
    EXPECT_FALSE(written.payload.has_value());
    const Status& status = written.status;
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Cannot create: " + path);
    EXPECT_EQ(status.error().causes(), std::vector<std::string>{"No such file or directory"});
}

// On Linux /dev/full opens normally but refuses written data for lack of space, which separates
// "Cannot write" from "Cannot create". The sidecar is small, so a buffering writer may meet the
// error only at its final flush or close, and that too must reach the status.
TEST(SidecarWriter, a_failed_write_names_the_file_and_keeps_the_system_error_as_cause)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    const std::vector<float> values(64, 1.0f);
    const SidecarFields fields = fields_of(4, 4, 4);
    const SidecarWrite written =
        write_sidecar("/dev/full", fields, maps_in(values, fields), 1, 1.0f);
    const Status& status = written.status;
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Cannot write: /dev/full");
    EXPECT_EQ(status.error().causes(), std::vector<std::string>{"No space left on device"});
    EXPECT_FALSE(written.payload.has_value());
}

// The optional last argument replaces the real path in both kinds of message, while the system's
// cause stays the same. Without it, messages name the path itself, as the two tests above show.
TEST(SidecarWriter, errors_name_the_file_the_user_knows_when_written_under_another_name)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    const std::vector<float> values(64, 1.0f);
    const SidecarFields fields = fields_of(4, 4, 4);
    const SidecarWrite full =
        write_sidecar("/dev/full", fields, maps_in(values, fields), 1, 1.0f, "out.dravel");
    ASSERT_FALSE(full.status.ok());
    EXPECT_EQ(full.status.error().message(), "Cannot write: out.dravel");
    EXPECT_EQ(full.status.error().causes(), std::vector<std::string>{"No space left on device"});

    vantor::test::TempDir dir;
    const std::string hidden = (dir / "missing" / ".out.dravel.part").string();
    const SidecarWrite uncreated =
        write_sidecar(hidden, fields, maps_in(values, fields), 1, 1.0f, "out.dravel");
    ASSERT_FALSE(uncreated.status.ok());
    EXPECT_EQ(uncreated.status.error().message(), "Cannot create: out.dravel");
}

TEST(SidecarWriter, refuses_a_sequence_of_another_map_count_or_size_and_creates_no_file)
{
    const SidecarFields fields = fields_of(2, 2, 2);
    // Twelve values are enough for all three shapes below, so each refusal comes from the declared
    // count or size and not from missing data.
    const std::vector<float> values(12, 1.0f);
    const InMemoryMaps sequences[] = {
        InMemoryMaps(values, 3, 4),  // one map too many
        InMemoryMaps(values, 1, 4),  // one map too few
        InMemoryMaps(values, 2, 6),  // maps of another size
    };
    for (const InMemoryMaps& maps : sequences) {
        SCOPED_TRACE(fmt::format("{} maps of {}", maps.map_count(), maps.blocks_per_map()));
        vantor::test::TempDir dir;
        const auto path = dir / "refused.dravel";
        const SidecarWrite written = write_sidecar(path.string(), fields, maps, 0, 1.0f);
        EXPECT_FALSE(written.payload.has_value());
        ASSERT_FALSE(written.status.ok());
        EXPECT_EQ(
            written.status.error().message(),
            fmt::format("Sidecar maps hold {} maps of {} values, expected 2 maps of 2x2 blocks",
                        maps.map_count(), maps.blocks_per_map()));
        // The shape has to be checked before the file is opened; otherwise an empty or partial
        // file would be left behind.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(build_sidecar(fields, maps, 0, 1.0f).ok());
    }
}

// The maps of `whole` with its count and size, but a reader that ends after
// `yielded` of them, as a source whose read fails part-way does.
class EndsEarly final : public MapSequence {
public:
    // Keeps only a reference, so `whole` must outlive this object and its use.
    EndsEarly(const MapSequence& whole, std::uint32_t yielded) : whole_(whole), yielded_(yielded) {}
    // Reports the full count, not `yielded_`, so the check made before writing passes and the
    // shortage shows only while the maps are being read.
    std::uint32_t map_count() const override { return whole_.map_count(); }
    std::size_t blocks_per_map() const override { return whole_.blocks_per_map(); }
    std::unique_ptr<MapReader> read() const override
    {
        // Each reader gets its own countdown, so the same object ends early again on every read.
        return std::make_unique<Reader>(whole_.read(), yielded_);
    }

private:
    class Reader final : public MapReader {
    public:
        Reader(std::unique_ptr<MapReader> whole, std::uint32_t left)
            : whole_(std::move(whole)), left_(left)
        {
        }
        bool next(std::span<const float>& map) override
        {
            // Testing before the decrement also keeps the unsigned counter from wrapping. At the
            // end `map` is left untouched.
            if (left_ == 0)
                return false;
            --left_;
            return whole_->next(map);
        }

    private:
        std::unique_ptr<MapReader> whole_;
        std::uint32_t left_;
    };

    const MapSequence& whole_;
    std::uint32_t yielded_;
};

// Two kinds of shortage are told apart: a map that arrives with too few values, and a reader that
// ends before the promised count. With 7 values in maps of 4, map 0 is full and map 1 has 3, so
// the message names map 1, the first short one, and not the empty map 2.
TEST(SidecarWriter, maps_that_run_short_fail_the_write_in_every_mode)
{
    const SidecarFields fields = fields_of(3, 2, 2);
    const std::vector<float> seven(7, 1.0f);  // map 1 holds 3 values, map 2 none
    const std::vector<float> eight(8, 1.0f);  // map 2 holds none
    struct Case {
        const char* what;
        // A reference to the base class lets InMemoryMaps and EndsEarly share one table; the
        // sequences are declared before it and so outlive it.
        const MapSequence& maps;
        const char* message;
    };
    const std::vector<float> twelve(12, 1.0f);
    const InMemoryMaps cut_in_map(seven, 3, 4);
    const InMemoryMaps cut_between_maps(eight, 3, 4);
    const InMemoryMaps whole(twelve, 3, 4);
    const EndsEarly ends_early(whole, 1);
    const Case cases[] = {
        {"cut inside a map", cut_in_map, "Sidecar map 1 holds 3 values, expected 4"},
        {"cut between maps", cut_between_maps, "Sidecar map 2 holds 0 values, expected 4"},
        {"ends early", ends_early, "Sidecar maps end after 1 of 3 maps"},
    };
    for (const Case& c : cases) {
        for (std::uint8_t mode : {0, 1, 2, 3}) {
            SCOPED_TRACE(fmt::format("{}, mode {}", c.what, mode));
            const auto built = build_sidecar(fields, c.maps, mode, 1.0f);
            ASSERT_FALSE(built.ok());
            EXPECT_EQ(built.error().message(), c.message);
            vantor::test::TempDir dir;
            const SidecarWrite written =
                write_sidecar((dir / "short.dravel").string(), fields, c.maps, mode, 1.0f);
            EXPECT_FALSE(written.payload.has_value());
            ASSERT_FALSE(written.status.ok());
            EXPECT_EQ(written.status.error().message(), c.message);
        }
    }
}

// Only the last dot within the file name starts an extension, so "a.b.mkv" keeps "a.b" and the dot
// in "my.dir/clip" is ignored. A leading dot belongs to the name, so ".hidden" gains a suffix. A
// trailing dot counts as an empty extension and is replaced, which avoids "clip..dravel".
TEST(DefaultSidecarPath, replaces_the_extension_of_the_file_name_only)
{
    const std::pair<std::string, std::string> cases[] = {
        {"clip.mp4", "clip.dravel"},
        {"dir/clip.mp4", "dir/clip.dravel"},
        {"/abs/dir/clip.mkv", "/abs/dir/clip.dravel"},
        {"clip", "clip.dravel"},
        {".hidden", ".hidden.dravel"},
        {"dir/.hidden", "dir/.hidden.dravel"},
        {"a.b.mkv", "a.b.dravel"},
        {"my.dir/clip", "my.dir/clip.dravel"},
        {"./clip", "./clip.dravel"},
        {"clip.", "clip.dravel"},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(default_sidecar_path(output), expected) << output;
}

}  // namespace
}  // namespace vantor::dravel
