/*
 * Writes sidecars with the real writer, reads them back, and checks both what survives and what is
 * refused. Runs of generated values go through each payload kind, with expected masks and
 * tolerances computed here from the original floats. For the refusals a valid file is made per
 * mode, one thing in a copy is broken, and the error text must name the reason. The last tests
 * check the two decoding functions, for halves and for log bytes, on their own.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/format/half_float.hpp"
#include "dravel/format/sidecar_maps.hpp"
#include "dravel/format/sidecar_reader.hpp"
#include "dravel/format/sidecar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vantor::dravel {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kCols = 5;
constexpr std::uint32_t kRows = 3;  // 15 blocks: two-byte masks with a ragged last byte
constexpr std::uint32_t kBlocks = kCols * kRows;

// Fixed-seed d values from 0 to about 200, with exact zeros and a few runs
// of repeated maps so the XOR chain has both zero and non-zero chunks.
std::vector<float> run_values(std::uint32_t map_count)
{
    std::vector<float> values(std::size_t{map_count} * kBlocks);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The wrapping unsigned arithmetic makes the run identical each time, so a failing map and
        // block number can be reproduced.
        state = state * 1664525u + 1013904223u;
        const std::uint32_t r = state >> 8;
        // About one value in seven is an exact zero; the others run from 0 to 199.999 in steps of
        // 0.001.
        values[i] = r % 7 == 0 ? 0.0f : static_cast<float>(r % 200000) / 1000.0f;
        // Picks maps 4, 13, 22 and so on. The first is map 4, so `i` is at least 60 and the
        // subtraction cannot underflow. Equal neighbours have equal masks, which gives a zero
        // chunk in the XOR chain.
        if ((i / kBlocks) % 9 == 4)  // every ninth map repeats the one before
            values[i] = values[i - kBlocks];
    }
    return values;
}

SidecarFields fields_of(const std::vector<float>& values, std::uint32_t map_count)
{
    SidecarFields fields{
        .map_count = map_count,
        .width = kCols * 8 + 3,  // a ragged edge the grid does not cover
        .height = kRows * 8,
        .block_size = 8,
        .cols = kCols,
        .rows = kRows,
        .frame_rate_num = 25,
        .frame_rate_den = 1,
    };
    // Negative zero is the neutral start for float addition: starting from +0.0 would turn a sum
    // of negative zeros positive.
    float sum = -0.0f;
    for (const float v : values) {
        sum += v;
        fields.d_max = std::max(fields.d_max, v);
    }
    // An empty run gets a mean of 0; dividing 0 by 0 would give NaN, and a NaN threshold with it.
    fields.mean_d = values.empty() ? 0.0f : sum / static_cast<float>(values.size());
    return fields;
}

// The file name depends on the mode alone, so a second call with the same mode and directory uses
// the same path. The bytes are returned as a copy that the caller may damage freely.
Bytes write_file_bytes(const SidecarFields& fields, const std::vector<float>& values,
                       std::uint8_t mode, float threshold_ratio, const vantor::test::TempDir& dir)
{
    const std::string path = (dir / fmt::format("mode{}.dravel", mode)).string();
    const InMemoryMaps maps(values, fields.map_count, kBlocks);
    const Status written = write_sidecar(path, fields, maps, mode, threshold_ratio).status;
    // The message is evaluated only if the expectation fails, so error() is not asked for after a
    // success.
    EXPECT_TRUE(written.ok()) << written.error().message();
    const std::string text = vantor::test::read_file(path);
    return Bytes(text.begin(), text.end());
}

// `mode` is the byte written to the header and `payload_mode` the kind it must be read as. They
// differ in kind for byte 7, which stays 7 in the header while its payload is float16.
struct RoundTrip {
    std::uint8_t mode;
    std::uint32_t map_count;
    SidecarMode payload_mode;
};

TEST(SidecarReader, every_mode_reads_back_what_the_writer_keeps)
{
    // Seventy maps give the chain several repeated maps, 130 give mode 3 two full groups and one
    // of 10, and the zero counts check that a run without maps is still a readable file.
    const RoundTrip cases[] = {
        {0, 70, SidecarMode::bitmask},  {1, 70, SidecarMode::uint8_log},
        {2, 70, SidecarMode::float16},  {3, 130, SidecarMode::gop},
        {7, 20, SidecarMode::float16},  {0, 0, SidecarMode::bitmask},
        {1, 0, SidecarMode::uint8_log}, {2, 0, SidecarMode::float16},
        {3, 0, SidecarMode::gop},
    };
    const float threshold_ratio = 0.75f;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(fmt::format("mode {} with {} maps", c.mode, c.map_count));
        const std::vector<float> values = run_values(c.map_count);
        const SidecarFields fields = fields_of(values, c.map_count);
        vantor::test::TempDir dir;
        const std::string path = (dir / "run.dravel").string();
        ASSERT_TRUE(write_sidecar(path, fields, InMemoryMaps(values, c.map_count, kBlocks), c.mode,
                                  threshold_ratio)
                        .status.ok());

        auto read = read_sidecar_file(path);
        // The list of causes may be empty, and front() on an empty vector is undefined, hence the
        // check before it.
        ASSERT_TRUE(read.ok()) << read.error().message() << " / "
                               << (read.error().causes().empty() ? ""
                                                                 : read.error().causes().front());
        const SidecarContents& r = read.value();
        EXPECT_EQ(r.version, 2);
        EXPECT_EQ(r.payload_mode, c.payload_mode);
        EXPECT_EQ(r.header.mode, c.mode);
        EXPECT_EQ(r.header.width, fields.width);
        EXPECT_EQ(r.header.height, fields.height);
        EXPECT_EQ(r.header.block_size, 8u);
        EXPECT_EQ(r.header.cols, kCols);
        EXPECT_EQ(r.header.rows, kRows);
        EXPECT_EQ(r.header.map_count, c.map_count);
        EXPECT_EQ(r.header.frame_rate_num, 25u);
        EXPECT_EQ(r.header.frame_rate_den, 1u);

        // Uses the same float product as the check of the stored threshold further down, which
        // compares exactly, so both factors must stay floats.
        const float threshold = threshold_ratio * fields.mean_d;
        // Value payloads have no masks to unpack, so they get an empty placeholder.
        const Bytes plain = holds_values(r) ? Bytes{} : plain_skip_masks(r);
        for (std::uint32_t m = 0; m < c.map_count; ++m) {
            const float* original = values.data() + std::size_t{m} * kBlocks;
            if (c.payload_mode == SidecarMode::bitmask || c.payload_mode == SidecarMode::gop) {
                // Mode 0 keeps each map's own mask, mode 3 the OR over the map's group of 60.
                const std::uint32_t first = c.payload_mode == SidecarMode::gop ? m / 60 * 60 : m;
                // With 130 maps in mode 3, map 125 belongs to the group from 120 up to, but not
                // including, 130: the minimum cuts the short last group off at the end of the run.
                const std::uint32_t last =
                    c.payload_mode == SidecarMode::gop ? std::min(first + 60, c.map_count) : m + 1;
                std::size_t skips = 0;
                for (std::uint32_t b = 0; b < kBlocks; ++b) {
                    bool skip = false;
                    // One map below the threshold is enough to mark the block for its whole group.
                    // In mode 0 the range holds one map, so the same loop gives that map's own
                    // bit.
                    for (std::uint32_t k = first; k < last; ++k)
                        skip = skip || values[std::size_t{k} * kBlocks + b] < threshold;
                    EXPECT_EQ(mask_bit(skip_mask_of(r, plain, m), b), skip)
                        << "map " << m << " block " << b;
                    skips += skip ? 1 : 0;
                }
                const MapFigures figures = map_figures(r, plain, m);
                // The share counts the 15 real blocks, not the 16 bits of the mask: 6 skips give
                // 0.4.
                EXPECT_FLOAT_EQ(figures.skip_share, static_cast<float>(skips) / kBlocks) << m;
                EXPECT_EQ(figures.opens_group, c.payload_mode == SidecarMode::gop && m % 60 == 0)
                    << m;
                continue;
            }
            const std::vector<float> decoded = map_values(r, m);
            ASSERT_EQ(decoded.size(), kBlocks);
            for (std::uint32_t b = 0; b < kBlocks; ++b) {
                const float v = original[b];
                const float d = decoded[b];
                if (c.payload_mode == SidecarMode::uint8_log) {
                    // Within half a step of the log scale: 255 steps over ln(1 + d_max).
                    const double half_step = std::log(1.0 + fields.d_max) / 510.0;
                    EXPECT_NEAR(std::log1p(static_cast<double>(d)),
                                std::log1p(static_cast<double>(v)), half_step * 1.001)
                        << "map " << m << " block " << b << ": " << v << " read as " << d;
                } else {
                    // Truncated to a half: never above the value, less than one unit of the
                    // half's 10-bit fraction below it.
                    EXPECT_LE(d, v) << m << "/" << b;
                    // For v = 3 the halves are 2/1024 apart and the limit is 3/1024. Below the
                    // normal range they are 2^-24 apart, and that floor also lets a zero pass,
                    // since 0 < 0 would fail.
                    EXPECT_LT(v - d, std::max(v / 1024.0f, 0x1p-24f))
                        << m << "/" << b << ": " << v << " read as " << d;
                }
            }
        }
        if (c.payload_mode == SidecarMode::bitmask || c.payload_mode == SidecarMode::gop) {
            EXPECT_EQ(r.threshold, threshold);
            EXPECT_EQ(r.mean_d, fields.mean_d);
            // Mask payloads keep only which blocks are below the threshold, so the largest value
            // cannot be recovered.
            EXPECT_FALSE(run_d_max(r).has_value());
        }
        if (c.payload_mode == SidecarMode::gop) {
            EXPECT_EQ(r.group_maps, 60u);
        }
        if (c.payload_mode == SidecarMode::uint8_log) {
            EXPECT_EQ(r.d_max, fields.d_max);
            EXPECT_EQ(r.mean_d, fields.mean_d);
            EXPECT_EQ(run_d_max(r), fields.d_max);
        }
        // Without maps there is no value to take a maximum from, so the empty runs are left out
        // before the optional is dereferenced.
        if (c.payload_mode == SidecarMode::float16 && c.map_count > 0) {
            // The largest value 199.999 is stored as the half below it.
            EXPECT_LE(*run_d_max(r), fields.d_max);
            // The halves around 199.999 are 0.125 apart, so it reads back as 199.875, above the
            // limit of about 199.804.
            EXPECT_GT(*run_d_max(r), fields.d_max - fields.d_max / 1024.0f);
        }
    }
}

TEST(SidecarReader, value_mode_map_figures_are_the_mean_and_largest_decoded_value)
{
    // Two maps of 15 blocks whose values are exact halves.
    std::vector<float> values(2 * kBlocks, 2.0f);
    // The sums 92 and 28.5 are exact in float, so the means can be compared for equality: 92 / 15
    // for map 0 and 28.5 / 15 for map 1.
    values[3] = 64.0f;
    values[kBlocks + 7] = 0.5f;
    const SidecarFields fields = fields_of(values, 2);
    vantor::test::TempDir dir;
    auto read = parse_sidecar(write_file_bytes(fields, values, 2, 1.0f, dir));
    ASSERT_TRUE(read.ok()) << read.error().message();
    // The second argument carries the unpacked masks, which a value payload does not have.
    const MapFigures first = map_figures(*read, {}, 0);
    EXPECT_EQ(first.max_d, 64.0f);
    EXPECT_EQ(first.mean_d, (14 * 2.0f + 64.0f) / 15.0f);
    const MapFigures second = map_figures(*read, {}, 1);
    EXPECT_EQ(second.max_d, 2.0f);
    EXPECT_EQ(second.mean_d, (14 * 2.0f + 0.5f) / 15.0f);
    EXPECT_EQ(map_time_seconds(read->header, 0), 1.0 / 25.0);  // map 0 belongs to frame 1
    EXPECT_EQ(map_time_seconds(read->header, 1), 2.0 / 25.0);
}

// Overwrites two bytes in place, low byte first: 60000 is 0xEA60 and is stored as 60 EA. The
// vector must already reach past `at + 1`, as nothing is checked here.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// `apply` is a plain function pointer, so the lambdas in the table cannot capture anything.
// `message_part` need only occur somewhere in the error message.
struct Damage {
    const char* what;
    std::uint8_t mode;
    void (*apply)(Bytes&);
    const char* message_part;
};

TEST(SidecarReader, refuses_damaged_files_with_a_reason)
{
    // The valid files hold 20 maps of 15 blocks: 600 bytes as halves, 300 as log bytes, 40 as
    // masks of two bytes. Writing 19 or 21 at offset 16, the map count, makes header and payload
    // disagree while the payload itself stays intact.
    const Damage damages[] = {
        {"empty file", 0, [](Bytes& b) { b.clear(); }, "fewer than the 32-byte header"},
        {"cut inside the header", 0, [](Bytes& b) { b.resize(31); },
         "fewer than the 32-byte header"},
        {"cut inside the mode fields", 3, [](Bytes& b) { b.resize(40); },
         "header and mode 3 fields"},
        {"wrong magic", 0, [](Bytes& b) { b[3] = 'X'; }, "does not start with \"DRVL\""},
        {"unknown version", 1, [](Bytes& b) { put_u16(b, 4, 3); }, "Format version 3 is not known"},
        {"block size 5", 0, [](Bytes& b) { put_u16(b, 10, 5); }, "Block size 5 is neither 4 nor 8"},
        {"grid wider than the picture", 0, [](Bytes& b) { put_u16(b, 12, 60000); },
         "does not fit a 43x24 picture"},
        {"grid of huge pictures", 1,
         [](Bytes& b) {
             // The grid must pass the picture check first: 65535 / 8 gives 8191 whole blocks each
             // way. Multiplied by the largest map count that is about 2.9e17 values, so the size
             // limit has to refuse it.
             for (std::size_t at : {6u, 8u, 12u, 14u})
                 put_u16(b, at, at < 12 ? 65535 : 8191);
             put_u32(b, 16, 0xFFFFFFFFu);
         },
         "more than"},
        {"half payload one map short", 2, [](Bytes& b) { put_u32(b, 16, 21); },
         "The payload has 600 bytes, the header gives 630"},
        {"half payload with a byte too many", 2, [](Bytes& b) { b.push_back(0); },
         "The payload has 601 bytes"},
        {"inflates to more than the header says", 0, [](Bytes& b) { put_u32(b, 16, 19); },
         "inflates to more than the 38 bytes"},
        {"inflates to less than the header says", 1, [](Bytes& b) { put_u32(b, 16, 21); },
         "inflates to 300 bytes, the header gives 315"},
        {"compressed stream cut short", 1, [](Bytes& b) { b.erase(b.end() - 3, b.end()); },
         "ends early"},
        {"data after the stream", 3,
         [](Bytes& b) {
             // The deflate stream marks its own end, so the two extra bytes are left over after a
             // complete and correct inflate.
             b.push_back(0x55);
             b.push_back(0);
         },
         "2 bytes follow the end"},
        {"damaged stream", 0, [](Bytes& b) { b[40] = 0xFF; }, "damaged"},
        {"group length 0", 3, [](Bytes& b) { put_u32(b, 40, 0); }, "group length of mode 3 is 0"},
    };
    const std::vector<float> values = run_values(20);
    const SidecarFields fields = fields_of(values, 20);
    vantor::test::TempDir dir;
    // Indexed by mode, so the entries in the table above may only use modes 0 to 3.
    Bytes valid[4];
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        valid[mode] = write_file_bytes(fields, values, mode, 1.0f, dir);
        // Proves that the undamaged file is accepted, so a later refusal comes from the damage
        // alone.
        ASSERT_TRUE(parse_sidecar(valid[mode]).ok()) << "mode " << int{mode};
    }
    for (const Damage& d : damages) {
        // Each damage works on a fresh copy; otherwise one change would carry over into the next
        // case.
        Bytes bytes = valid[d.mode];
        d.apply(bytes);
        auto read = parse_sidecar(bytes);
        ASSERT_FALSE(read.ok()) << d.what;
        EXPECT_NE(read.error().message().find(d.message_part), std::string::npos)
            << d.what << ": " << read.error().message();
    }
}

TEST(SidecarReader, file_errors_name_the_path_and_the_reason)
{
    vantor::test::TempDir dir;
    const std::string missing = (dir / "missing.dravel").string();
    auto no_file = read_sidecar_file(missing);
    ASSERT_FALSE(no_file.ok());
    EXPECT_EQ(no_file.error().message(), "Cannot open: " + missing);
    EXPECT_EQ(no_file.error().causes(), std::vector<std::string>{"No such file or directory"});

    // A directory can be opened for reading on Linux but not read, so this reaches the second kind
    // of error, not "Cannot open".
    auto folder = read_sidecar_file(dir.path().string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Cannot read: " + dir.path().string());

    const std::string text = (dir / "notes.dravel").string();
    // A hundred bytes are more than the 32-byte header, so the length check passes and the wrong
    // first bytes are what gets reported.
    vantor::test::write_file(text, std::string(100, 'x'));
    auto not_sidecar = read_sidecar_file(text);
    ASSERT_FALSE(not_sidecar.ok());
    EXPECT_EQ(not_sidecar.error().message(), "Not a valid sidecar: " + text);
    EXPECT_EQ(not_sidecar.error().causes(),
              std::vector<std::string>{"The file does not start with \"DRVL\""});
}

TEST(HalfFloat, every_non_negative_half_reads_back_to_itself)
{
    // Covers all 31744 finite patterns without a sign. A float holds each half exactly, so
    // truncating it again loses nothing. The loop stops before 0x7C00 because infinity is clamped
    // to 0x7BFF on the way back.
    for (std::uint32_t h = 0; h < 0x7C00u; ++h) {
        const float value = float_from_half(static_cast<std::uint16_t>(h));
        ASSERT_EQ(half_from_float_truncated(value), h) << "half " << h << " read as " << value;
    }
    EXPECT_EQ(float_from_half(0x3C00), 1.0f);
    EXPECT_EQ(float_from_half(0x0001), 0x1p-24f);
    // A subnormal is its fraction times 2^-24: 0x0200 is 512 * 2^-24 = 2^-15.
    EXPECT_EQ(float_from_half(0x0200), 0x1p-15f);
    EXPECT_EQ(float_from_half(0x7BFF), 65504.0f);
    EXPECT_EQ(float_from_half(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(float_from_half(0x7E00)));
    // Negative zero compares equal to zero, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(float_from_half(0x8000)));
    EXPECT_EQ(float_from_half(0xC000), -2.0f);
}

TEST(LogQuantise, the_top_and_bottom_bytes_read_back_as_d_max_and_zero)
{
    EXPECT_EQ(log_dequantise(0, 100.0f), 0.0f);
    // Going through a logarithm and back rounds, so d_max is only met closely, while byte 0 gives
    // an exact zero.
    EXPECT_NEAR(log_dequantise(255, 100.0f), 100.0f, 1e-4f);
    // With d_max 0 there is no range, so even a large byte reads as zero.
    EXPECT_EQ(log_dequantise(200, 0.0f), 0.0f);
}

}  // namespace
}  // namespace vantor::dravel
