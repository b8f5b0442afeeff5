// Fuzz entry for the sidecar: random maps (raw float bits, so NaN,
// infinities, negative and subnormal values all occur), random geometry and
// mode byte, statistics either computed from the maps or arbitrary. The built
// file is read back field by field and its compressed payload inflated, and
// every stored bit, byte and half is compared with its definition; maps that
// do not match the header (cut short, or another count or size) are refused. The
// statistics and auto-tune are checked along the way, since they are what
// the writer is normally given.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "common/float_mean.hpp"
#include "common/map_sequence.hpp"
#include "dravel/format/sidecar_payloads.hpp"
#include "dravel/format/sidecar_writer.hpp"
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"
#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/passes/map_stats.hpp"

namespace vantor::fuzz {
namespace {

// Assembles little-endian bytes, so 3C 00 00 00 gives 60. There is no bounds check here:
// run_sidecar tests the file size before it reads at a fixed offset.
std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Both bytes are promoted to int and the result is at most 0xFFFF, so the narrowing cast loses
// nothing.
std::uint16_t read_u16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Takes over the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, and the
// sign of a zero survives.
float read_f32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::bit_cast<float>(read_u32(bytes, at));
}

// Raw inflate (no zlib or gzip framing) of everything from `at` to the end.
bool raw_inflate(const std::vector<std::uint8_t>& bytes, std::size_t at,
                 std::vector<std::uint8_t>& out)
{
    // Zero initialisation leaves the allocator callbacks null, which makes zlib use its own.
    z_stream stream{};
    // The negative sign selects raw deflate, and 15 is the largest window, so a stream written
    // with a smaller one also inflates.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(bytes.data() + at);
    stream.avail_in = static_cast<uInt>(bytes.size() - at);
    std::uint8_t chunk[4096];
    int rc = Z_OK;
    // Each turn offers the whole chunk again, so 10000 bytes arrive as 4096, 4096 and 1808. A
    // truncated stream ends the loop too, because inflate returns Z_BUF_ERROR once it can make no
    // progress.
    while (rc == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    // Requires both the end marker of the stream and that no input is left, so bytes trailing the
    // payload count as failure.
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete;
}

// Recomputes the statistics from their definition, for comparison with compute_map_stats. Without
// values the defaults of MapStats are returned, which also keeps n from being zero in the division
// below.
pipeline::MapStats model_stats(std::span<const float> values)
{
    pipeline::MapStats stats;
    if (values.empty())
        return stats;
    // Long sums are taken in double precision and rounded once (PreciseSum).
    PreciseSum sum;
    sum.add(values);
    const auto n = static_cast<float>(values.size());
    stats.mean_d = sum.mean();
    for (float v : values) {
        // A NaN compares false and is passed over. If no value exceeds the initial d_max, that
        // initial value stays.
        if (v > stats.d_max)
            stats.d_max = v;
    }
    // Percentage of values strictly below k times the mean. For 1, 2, 3 and 6 the mean is 3: k = 1
    // counts two values and gives 50, k = 0.5 has the limit 1.5 and gives 25.
    const auto skip = [&](float k) {
        const float t = k * stats.mean_d;
        std::size_t below = 0;
        for (float v : values)
            below += v < t ? 1 : 0;
        return (static_cast<float>(below) / n) * 100.0f;
    };
    stats.skip_1_0x = skip(1.0f);
    stats.skip_0_5x = skip(0.5f);
    return stats;
}

// Derives the expected settings from the mean, the maximum and the spread. For the values 0 and 4,
// m is 2, x is 4 and the variance is 4, so cv = 1, r = 0.5 and s = 0.75, which gives strength
// 0.2375 and adaptive_range 0.4.
qp::StrengthSettings model_auto_tune(std::span<const float> values, const pipeline::MapStats& stats)
{
    qp::StrengthSettings out{
        .strength = 0.3f, .adaptive_range = 0.5f, .adaptive = true, .temporal = true};
    const float m = stats.mean_d;
    const float x = stats.d_max;
    // Without a positive maximum the starting settings are the answer; this also keeps the
    // division m / x below away from zero.
    if (x <= 0.0f)
        return out;
    float variance = 0.0f;
    if (!values.empty()) {
        PreciseSum sum;
        for (float v : values)
            sum.add((static_cast<double>(v) - m) * (static_cast<double>(v) - m));
        variance = sum.mean();
    }
    // The divisor never drops below 1, so a tiny mean cannot inflate the ratio: a deviation of 0.5
    // with mean 0.25 gives 0.5, not 2.
    const float cv = std::sqrt(variance) / (m > 1.0f ? m : 1.0f);
    const float r = clamp_to(m / x, 0.0f, 1.0f);
    const float s = clamp_to(r * 0.5f + cv * 0.5f, 0.0f, 1.0f);
    // As s runs from 0 to 1, strength falls from 0.5 to 0.15 and adaptive_range from 0.7 to 0.3,
    // so these clamps only matter for rounding at the ends.
    out.strength = clamp_to(s * -0.35f + 0.5f, 0.15f, 0.5f);
    out.adaptive_range = clamp_to(s * -0.4f + 0.7f, 0.3f, 0.7f);
    return out;
}

// The largest half not above the clamped value, found from the value itself
// rather than from its bits.
std::uint16_t model_half(float value)
{
    // This sign is used for NaN alone, which becomes a quiet NaN with its sign kept; other values
    // take the sign that remains after clamping.
    const std::uint16_t sign = std::signbit(value) ? 0x8000u : 0u;
    if (std::isnan(value))
        return static_cast<std::uint16_t>(sign | 0x7E00u);
    float v = value;
    // Negative values become +0, but -0.0 is not less than zero and passes through unchanged.
    if (v < 0.0f)
        v = 0.0f;
    // 65504 is the largest finite half, so positive infinity ends up as 0x7BFF instead of the
    // infinity pattern.
    if (v > 65504.0f)
        v = 65504.0f;
    // After the clamp only -0.0 can still have its sign bit set, and it yields 0x8000.
    const std::uint16_t kept_sign = std::signbit(v) ? 0x8000u : 0u;
    const double d = v;
    // Below the smallest subnormal half, truncation leaves nothing but the zero.
    if (d < std::ldexp(1.0, -24))
        return kept_sign;
    // Subnormal halves count in steps of 2^-24 with no implicit leading bit: 2^-15 is 512 steps,
    // hence 0x0200.
    if (d < std::ldexp(1.0, -14))
        return static_cast<std::uint16_t>(
            kept_sign | static_cast<std::uint16_t>(std::floor(d / std::ldexp(1.0, -24))));
    int exponent = 0;
    const double fraction =
        std::frexp(d, &exponent);  // d = fraction * 2^exponent, fraction in [0.5, 1)
    // frexp normalises to [0.5, 1) while a half uses [1, 2), so the exponent is one lower. For 1.5
    // the fraction is 0.75 and e is 0; the mantissa is 1536 - 1024 = 512, and (15 << 10) | 512
    // gives 0x3E00.
    const int e = exponent - 1;
    const auto mantissa = static_cast<std::uint32_t>(std::floor(fraction * 2048.0)) - 1024u;
    return static_cast<std::uint16_t>(kept_sign | (static_cast<std::uint32_t>(e + 15) << 10) |
                                      mantissa);
}

// Mode 1 byte of one value; `any` when the definition leaves it open (the
// quotient of two infinities).
struct LogByte {
    // Carries no meaning when `any` is true.
    std::uint8_t value;
    bool any;
};

// Scales log(v + 1) so that a value equal to d_max lands on 255. With d_max = 7 and v = 1 the
// quotient is one third and the byte 85.
LogByte model_log_byte(float v, float log_range)
{
    // The negated comparisons also catch NaN in either argument, and a zero log_range never
    // reaches the division.
    if (!(v > 0.0f) || !(log_range > 0.0f))
        return {0, false};
    const float q = 255.0f * (std::log(v + 1.0f) / log_range);
    if (std::isnan(q))
        return {0, true};
    // Both limits are tested before the cast, since converting an out-of-range float to a byte is
    // undefined. Values above d_max, possible with arbitrary statistics, end at 255.
    const float rounded = std::round(q);
    if (rounded <= 0.0f)
        return {0, false};
    if (rounded >= 255.0f)
        return {255, false};
    return {static_cast<std::uint8_t>(rounded), false};
}

// Blocks are numbered from the high bit down: block 0 is 0x80 of byte 0, block 10 is 0x20 of byte
// 1.
bool skip_bit(const std::vector<std::uint8_t>& mask, std::size_t block)
{
    return (mask[block / 8] & (0x80u >> (block % 8))) != 0;
}

// Bits after the last block must be zero. Ten blocks take two bytes, so bits 10 to 15 are checked.
void check_bitmask_tail(Checks& check, const std::vector<std::uint8_t>& mask, std::size_t blocks,
                        const char* what)
{
    for (std::size_t b = blocks; b < mask.size() * 8; ++b)
        check.expect(!skip_bit(mask, b), "{}: padding bit {} set", what, b);
}

}  // namespace

std::string run_sidecar(Bytes data)
{
    ByteReader in(data);
    // Bit 0x10 allows any mode byte, 0x20 makes the maps disagree with the header, and 0x40
    // replaces the computed mean and maximum with arbitrary ones.
    const std::uint8_t flags = in.u8();
    // Zero columns or rows are possible, so maps without blocks are exercised too; the largest
    // grid has 144 blocks.
    const std::uint32_t cols = in.u8() % 13;
    const std::uint32_t rows = in.u8() % 13;
    // Up to three groups of the GOP mode.
    const std::uint32_t map_count = in.u8() % 140;
    const std::uint8_t mode =
        (flags & 0x10u) != 0 ? in.u8() : static_cast<std::uint8_t>(in.u8() % 4);
    const float threshold_ratio = in.f32();
    const std::size_t blocks = std::size_t{cols} * rows;
    std::size_t value_count = blocks * map_count;
    // An inconsistent call hands the writer maps that do not match the
    // header: cut short (a short or empty map), or a sequence claiming
    // another map count or map size.
    const bool consistent = (flags & 0x20u) == 0;
    std::uint32_t sequence_maps = map_count;
    std::size_t sequence_blocks = blocks;
    if (!consistent) {
        // The remainder picks the kind of mismatch and the quotient its size: 0 cuts one value, 5
        // enlarges each map by two blocks, 7 claims one more map. With nothing to cut or no map to
        // enlarge, the extra map is used instead, so a mismatch always results.
        const std::uint8_t mismatch = in.u8();
        const std::size_t cut = 1 + (mismatch / 3) % 3;
        if (mismatch % 3 == 0 && value_count > 0)
            value_count -= std::min(cut, value_count);
        else if (mismatch % 3 == 2 && map_count > 0)
            sequence_blocks += cut;
        else
            ++sequence_maps;
    }

    const std::uint8_t value_style = in.u8() % 3;
    std::vector<float> values(value_count);
    for (float& v : values) {
        switch (value_style) {
        case 0:
            v = in.f32();
            break;
        case 1:
            v = in.raw_f32();
            break;
        default:
            v = static_cast<float>(in.u8());  // plain small d values
            break;
        }
    }

    Checks check;
    const pipeline::MapStats stats = pipeline::compute_map_stats(values);
    const pipeline::MapStats expected_stats = model_stats(values);
    check.expect(same_float(stats.mean_d, expected_stats.mean_d) &&
                     same_float(stats.d_max, expected_stats.d_max) &&
                     same_float(stats.skip_1_0x, expected_stats.skip_1_0x) &&
                     same_float(stats.skip_0_5x, expected_stats.skip_0_5x),
                 "stats {} {} {} {} but expected {} {} {} {}", stats.mean_d, stats.d_max,
                 stats.skip_1_0x, stats.skip_0_5x, expected_stats.mean_d, expected_stats.d_max,
                 expected_stats.skip_1_0x, expected_stats.skip_0_5x);
    check.expect(!std::isnan(stats.d_max) && stats.d_max >= 0.0f, "d_max {} is NaN or negative",
                 stats.d_max);
    // Both sides get the program's own statistics, so this comparison tests the tuning formula
    // separately from the statistics above.
    const qp::StrengthSettings tuned = pipeline::tuned_settings(values, stats);
    const qp::StrengthSettings expected_tuned = model_auto_tune(values, stats);
    check.expect(same_float(tuned.strength, expected_tuned.strength) &&
                     same_float(tuned.adaptive_range, expected_tuned.adaptive_range) &&
                     tuned.adaptive && tuned.temporal,
                 "auto-tune {} {} but expected {} {}", tuned.strength, tuned.adaptive_range,
                 expected_tuned.strength, expected_tuned.adaptive_range);
    check.expect(
        pipeline::auto_tune_line(tuned, in.f32(), in.f32()).starts_with("Auto-tune: strength="),
        "auto-tune line");

    const bool own_stats = (flags & 0x40u) != 0;
    const float mean_d = own_stats ? in.f32() : stats.mean_d;
    const float d_max = own_stats ? in.f32() : stats.d_max;
    // Braced initialisers are evaluated in the order written, so the input bytes are assigned to
    // these fields in a fixed order. The picture size is not tied to the grid.
    dravel::SidecarFields fields{
        .map_count = map_count,
        .width = in.u32(),
        .height = in.u32(),
        .block_size = in.u32(),
        .cols = cols,
        .rows = rows,
        .frame_rate_num = in.u32(),
        .frame_rate_den = in.u32(),
        .mean_d = mean_d,
        .d_max = d_max,
    };
    const InMemoryMaps maps(values, sequence_maps, sequence_blocks);
    auto built = dravel::build_sidecar(fields, maps, mode, threshold_ratio);
    // Any error satisfies this case. It must return here, as the checks below index values by the
    // header's geometry.
    if (!consistent) {
        check.expect(!built.ok(),
                     "{} values as {} maps of {} were accepted for {} maps of {} blocks",
                     values.size(), sequence_maps, sequence_blocks, map_count, blocks);
        return check.failure();
    }
    if (!check.expect(built.ok(), "build_sidecar failed: {}",
                      built.ok() ? "" : built.error().message()))
        return check.failure();
    const std::vector<std::uint8_t>& file = built->bytes;
    check.expect(!built->mode_line.empty(), "no mode line");
    check.expect(
        dravel::sidecar_summary_line(fields, mode, file.size()).starts_with("Dravel: mode="),
        "summary line");
    // Guards the fixed header offsets read below.
    if (!check.expect(file.size() >= 32, "file of {} bytes has no header", file.size()))
        return check.failure();

    check.expect(std::memcmp(file.data(), "DRVL", 4) == 0 && read_u16(file, 4) == 2,
                 "magic or version");
    // These slots hold 16 bits, so only the low half of the larger fields is stored: a width of
    // 65537 reads back as 1.
    check.expect(read_u16(file, 6) == (fields.width & 0xFFFFu) &&
                     read_u16(file, 8) == (fields.height & 0xFFFFu) &&
                     read_u16(file, 10) == (fields.block_size & 0xFFFFu) &&
                     read_u16(file, 12) == cols && read_u16(file, 14) == rows,
                 "geometry fields");
    check.expect(read_u32(file, 16) == map_count && read_u32(file, 20) == fields.frame_rate_num &&
                     read_u32(file, 24) == fields.frame_rate_den,
                 "count or rate fields");
    check.expect(file[28] == mode && file[29] == 0 && file[30] == 0 && file[31] == 0,
                 "mode or reserved bytes");

    // If this product is NaN, no value compares below it and no skip bit is expected.
    const float threshold = threshold_ratio * mean_d;
    const std::size_t mask_bytes = (blocks + 7) / 8;
    // A break on a failed precondition leaves the remaining reads of that mode out and still
    // reaches the final return, which reports the failure.
    switch (mode) {
    case 0:
    case 3: {
        const bool gop = mode == 3;
        // GOP mode stores a 32-bit group length after the two floats, so its payload starts at 44
        // instead of 40.
        const std::size_t mode_field_bytes = gop ? 12 : 8;
        if (!check.expect(file.size() >= 32 + mode_field_bytes, "mode {} file too short", mode))
            break;
        check.expect(same_float(read_f32(file, 32), threshold) &&
                         same_float(read_f32(file, 36), mean_d),
                     "mode {} threshold or mean field", mode);
        if (gop)
            check.expect(read_u32(file, 40) == 60, "GOP length field {}", read_u32(file, 40));
        std::vector<std::uint8_t> payload;
        if (!check.expect(raw_inflate(file, 32 + mode_field_bytes, payload),
                          "mode {} payload does not inflate", mode))
            break;
        // Rounds up so that a partial group has its mask: 61 maps give two groups, no maps give
        // none.
        const std::size_t groups = gop ? (map_count + 59) / 60 : map_count;
        if (!check.expect(payload.size() == groups * mask_bytes,
                          "mode {} payload of {} bytes, expected {}", mode, payload.size(),
                          groups * mask_bytes))
            break;
        // Lives across the loop because mode 0 rebuilds each mask from the one before; starting at
        // zero makes the first stored mask stand for itself.
        std::vector<std::uint8_t> plain(mask_bytes, 0);
        for (std::size_t g = 0; g < groups && !check.failed(); ++g) {
            std::vector<std::uint8_t> stored(
                payload.begin() + static_cast<std::ptrdiff_t>(g * mask_bytes),
                payload.begin() + static_cast<std::ptrdiff_t>((g + 1) * mask_bytes));
            // Mode 0 stores the XOR with the previous mask: masks 0xC0 and 0x80 are stored as 0xC0
            // and 0x40. GOP masks stand alone and replace the old one.
            if (!gop) {
                for (std::size_t b = 0; b < mask_bytes; ++b)
                    plain[b] ^= stored[b];
            } else {
                plain = stored;
            }
            check_bitmask_tail(check, plain, blocks, gop ? "GOP mask" : "chain mask");
            for (std::size_t block = 0; block < blocks; ++block) {
                bool skip = false;
                const std::size_t first = gop ? g * 60 : g;
                // The last group may be short: with 61 maps, group 1 covers map 60 only.
                const std::size_t last = gop ? std::min<std::size_t>(first + 60, map_count) : g + 1;
                // A group's bit is set if the block is strictly below the threshold in at least
                // one of its maps; in mode 0 the range is a single map.
                for (std::size_t m = first; m < last; ++m)
                    skip = skip || values[m * blocks + block] < threshold;
                check.expect(skip_bit(plain, block) == skip,
                             "mode {} mask {} block {}: bit {} (T {})", mode, g, block,
                             skip_bit(plain, block), threshold);
            }
        }
        break;
    }
    case 1: {
        if (!check.expect(file.size() >= 40, "mode 1 file too short"))
            break;
        check.expect(same_float(read_f32(file, 32), d_max) &&
                         same_float(read_f32(file, 36), mean_d),
                     "mode 1 d_max or mean field");
        std::vector<std::uint8_t> payload;
        if (!check.expect(raw_inflate(file, 40, payload), "mode 1 payload does not inflate"))
            break;
        if (!check.expect(payload.size() == values.size(),
                          "mode 1 payload of {} bytes for {} values", payload.size(),
                          values.size()))
            break;
        // A d_max of zero gives a range of zero, and a NaN or one of -1 or less gives no positive
        // range either; model_log_byte then expects zero bytes throughout.
        const float log_range = std::log(1.0f + d_max);
        for (std::size_t i = 0; i < values.size() && !check.failed(); ++i) {
            const LogByte expected = model_log_byte(values[i], log_range);
            check.expect(expected.any || payload[i] == expected.value,
                         "mode 1 value {} ({}): byte {}, expected {}", i, values[i], payload[i],
                         expected.value);
        }
        break;
    }
    // Takes mode 2 and every byte above 3. The halves follow the header directly, uncompressed and
    // without extra fields, so the file size is known exactly.
    default: {
        if (!check.expect(file.size() == 32 + 2 * values.size(),
                          "float16 file of {} bytes for {} values", file.size(), values.size()))
            break;
        for (std::size_t i = 0; i < values.size() && !check.failed(); ++i) {
            const std::uint16_t half = read_u16(file, 32 + 2 * i);
            check.expect(half == model_half(values[i]), "half of {} is {:#06x}, expected {:#06x}",
                         values[i], half, model_half(values[i]));
        }
        break;
    }
    }
    return check.failure();
}

}  // namespace vantor::fuzz
