/*
 * Turns a sidecar's decompressed payload back into per-map values or skip masks and sums them up.
 * Value modes are read straight from the payload by index. Bitmask modes take two steps: the
 * caller first builds the plain masks for the whole run, then passes them to the per-map and
 * overall figures, so the XOR chain is undone just once. Map and value indexes are not
 * range-checked here, so callers must keep them within the payload.
 */
#include "dravel/format/sidecar_maps.hpp"

#include <bit>
#include <cmath>

#include "dravel/format/half_float.hpp"
#include "dravel/format/sidecar_payloads.hpp"

namespace vantor::dravel {
namespace {

// Set bits of the first `blocks` bits of a mask; padding bits do not count
// even when a damaged file sets them.
std::size_t skip_bits(std::span<const std::uint8_t> mask, std::size_t blocks)
{
    std::size_t set = 0;
    for (std::size_t i = 0; i < blocks / 8; ++i)
        set += static_cast<std::size_t>(std::popcount(mask[i]));
    if (blocks % 8 != 0) {
        // With 10 blocks the last byte uses 2 bits, so the shift by 6 gives 0xC0 after the cast.
        const auto used = static_cast<std::uint8_t>(0xFFu << (8 - blocks % 8));
        set += static_cast<std::size_t>(
            std::popcount(static_cast<std::uint8_t>(mask[blocks / 8] & used)));
    }
    return set;
}

}  // namespace

// Inverts the logarithmic scale: with d_max 3, byte 0 gives 0 and byte 255 gives 4^1 - 1 = 3. The
// negated test also sends a NaN d_max to 0.
float log_dequantise(std::uint8_t q, float d_max)
{
    if (!(d_max > 0.0f))
        return 0.0f;
    return std::pow(1.0f + d_max, static_cast<float>(q) / 255.0f) - 1.0f;
}

bool holds_values(const SidecarContents& contents)
{
    return contents.payload_mode == SidecarMode::uint8_log ||
           contents.payload_mode == SidecarMode::float16;
}

// Every mode but uint8_log is read as little-endian halves, so check holds_values first.
float stored_value(const SidecarContents& contents, std::size_t index)
{
    if (contents.payload_mode == SidecarMode::uint8_log)
        return log_dequantise(contents.payload[index], contents.d_max);
    const std::uint8_t* h = contents.payload.data() + 2 * index;
    return float_from_half(static_cast<std::uint16_t>(h[0] | (h[1] << 8)));
}

std::vector<float> map_values(const SidecarContents& contents, std::size_t map)
{
    const std::size_t blocks = contents.blocks_per_map();
    std::vector<float> values(blocks);
    // With 100 blocks per map, block 5 of map 2 is value 205.
    for (std::size_t i = 0; i < blocks; ++i)
        values[i] = stored_value(contents, map * blocks + i);
    return values;
}

std::vector<std::uint8_t> plain_skip_masks(const SidecarContents& contents)
{
    std::vector<std::uint8_t> plain = contents.payload;
    if (contents.payload_mode == SidecarMode::bitmask) {
        const std::size_t mask = bitmask_bytes(contents.blocks_per_map());
        // Must run forwards: plain[i - mask] is already decoded when it is used. A stored 0x10
        // after a plain 0xF0 gives 0xE0. The first mask was stored as is and stays untouched.
        for (std::size_t i = mask; i < plain.size(); ++i)
            plain[i] ^= plain[i - mask];
    }
    return plain;
}

std::span<const std::uint8_t> skip_mask_of(const SidecarContents& contents,
                                           std::span<const std::uint8_t> plain_masks,
                                           std::size_t map)
{
    const std::size_t mask = bitmask_bytes(contents.blocks_per_map());
    // With 60 maps per group, map 125 uses mask 2. The group size must not be 0 in this mode.
    const std::size_t index =
        contents.payload_mode == SidecarMode::gop ? map / contents.group_maps : map;
    return plain_masks.subspan(index * mask, mask);
}

bool mask_bit(std::span<const std::uint8_t> mask, std::size_t block)
{
    // Block 10 is in byte 1, shifted down by 5.
    return ((mask[block / 8] >> (7 - block % 8)) & 1u) != 0;
}

std::optional<double> map_time_seconds(const SidecarHeader& header, std::size_t map)
{
    if (header.frame_rate_num == 0 || header.frame_rate_den == 0)
        return std::nullopt;
    // The cast comes first, so the whole expression is computed in double. At 30000/1001, map 29
    // gives 30 * 1001 / 30000 = 1.001 seconds.
    return static_cast<double>(map + 1) * header.frame_rate_den / header.frame_rate_num;
}

MapFigures map_figures(const SidecarContents& contents, std::span<const std::uint8_t> plain_masks,
                       std::size_t map)
{
    MapFigures figures;
    const std::size_t blocks = contents.blocks_per_map();
    if (holds_values(contents)) {
        const std::vector<float> values = map_values(contents, map);
        // Negative zero is the neutral start for a float sum: a map of only -0.0 values keeps its
        // sign, which a start of +0.0 would lose.
        float sum = -0.0f;
        for (const float v : values) {
            sum += v;
            // A NaN fails this comparison and leaves the maximum alone, though it still reaches
            // the mean through the sum.
            if (v > figures.max_d)
                figures.max_d = v;
        }
        figures.mean_d = blocks == 0 ? 0.0f : sum / static_cast<float>(blocks);
        return figures;
    }
    if (blocks != 0)
        figures.skip_share =
            static_cast<float>(skip_bits(skip_mask_of(contents, plain_masks, map), blocks)) /
            static_cast<float>(blocks);
    figures.opens_group =
        contents.payload_mode == SidecarMode::gop && map % contents.group_maps == 0;
    return figures;
}

std::optional<float> run_d_max(const SidecarContents& contents)
{
    if (contents.payload_mode == SidecarMode::uint8_log)
        return contents.d_max;
    if (contents.payload_mode != SidecarMode::float16)
        return std::nullopt;
    float largest = 0.0f;
    for (std::size_t i = 0; i < contents.payload.size() / 2; ++i) {
        const float v = stored_value(contents, i);
        if (v > largest)
            largest = v;
    }
    return largest;
}

float overall_skip_share(const SidecarContents& contents, std::span<const std::uint8_t> plain_masks)
{
    const std::size_t blocks = contents.blocks_per_map();
    const std::size_t mask = bitmask_bytes(blocks);
    // Testing blocks first avoids dividing by a mask size of 0. In the GOP mode a group counts as
    // one mask, however many maps it covers.
    const std::size_t masks = blocks == 0 ? 0 : plain_masks.size() / mask;
    if (masks == 0)
        return 0.0f;
    std::size_t set = 0;
    for (std::size_t m = 0; m < masks; ++m)
        set += skip_bits(plain_masks.subspan(m * mask, mask), blocks);
    return static_cast<float>(static_cast<double>(set) /
                              (static_cast<double>(masks) * static_cast<double>(blocks)));
}

}  // namespace vantor::dravel
