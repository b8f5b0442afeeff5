#include "dravel/format/sidecar_payloads.hpp"

#include <algorithm>
#include <cmath>

#include "dravel/format/half_float.hpp"

namespace vantor::dravel {

std::size_t bitmask_bytes(std::size_t blocks_per_map)
{
    return blocks_per_map / 8 + (blocks_per_map % 8 != 0 ? 1 : 0);
}

void append_skip_bitmask(std::span<const float> map, float threshold, std::vector<std::uint8_t>& out)
{
    const std::size_t first = out.size();
    out.resize(first + bitmask_bytes(map.size()), 0);
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] < threshold)
            out[first + i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
}

std::vector<std::uint8_t> bitmask_chain_payload(std::span<const float> values, std::size_t map_count,
                                                std::size_t blocks_per_map, float threshold)
{
    const std::size_t mask_bytes = bitmask_bytes(blocks_per_map);
    std::vector<std::uint8_t> payload;
    payload.reserve(map_count * mask_bytes);
    std::vector<std::uint8_t> previous;
    std::vector<std::uint8_t> plain;
    plain.reserve(mask_bytes);
    for (std::size_t m = 0; m < map_count; ++m) {
        plain.clear();
        append_skip_bitmask(values.subspan(m * blocks_per_map, blocks_per_map), threshold, plain);
        if (m == 0) {
            payload.insert(payload.end(), plain.begin(), plain.end());
        } else {
            for (std::size_t b = 0; b < mask_bytes; ++b)
                payload.push_back(static_cast<std::uint8_t>(plain[b] ^ previous[b]));
        }
        // The chain XORs against the previous plain mask, not the stored one.
        previous.swap(plain);
    }
    return payload;
}

std::uint8_t log_quantise(float value, float log_range)
{
    // Written as negated comparisons so a NaN value or range also gives 0.
    if (!(value > 0.0f) || !(log_range > 0.0f))
        return 0;
    const float scaled = 255.0f * (std::log(value + 1.0f) / log_range);
    if (!(scaled > 0.0f))
        return 0;  // also NaN, e.g. an infinite value over an infinite range
    const float rounded = std::round(scaled);
    return rounded >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(rounded);
}

std::vector<std::uint8_t> log_quantised_payload(std::span<const float> values, float d_max)
{
    const float log_range = std::log(1.0f + d_max);
    std::vector<std::uint8_t> payload;
    payload.reserve(values.size());
    for (float v : values)
        payload.push_back(log_quantise(v, log_range));
    return payload;
}

void append_half_float_payload(std::span<const float> values, std::vector<std::uint8_t>& out)
{
    out.reserve(out.size() + 2 * values.size());
    for (float v : values) {
        const std::uint16_t half = half_from_float_truncated(v);
        out.push_back(static_cast<std::uint8_t>(half & 0xFFu));
        out.push_back(static_cast<std::uint8_t>(half >> 8));
    }
}

std::size_t gop_count(std::size_t map_count)
{
    return map_count / kGopGroupMaps + (map_count % kGopGroupMaps != 0 ? 1 : 0);
}

std::vector<std::uint8_t> gop_bitmask_payload(std::span<const float> values, std::size_t map_count,
                                              std::size_t blocks_per_map, float threshold)
{
    const std::size_t mask_bytes = bitmask_bytes(blocks_per_map);
    std::vector<std::uint8_t> payload(gop_count(map_count) * mask_bytes, 0);
    std::vector<std::uint8_t> plain;
    plain.reserve(mask_bytes);
    for (std::size_t m = 0; m < map_count; ++m) {
        plain.clear();
        append_skip_bitmask(values.subspan(m * blocks_per_map, blocks_per_map), threshold, plain);
        const std::size_t group_first = (m / kGopGroupMaps) * mask_bytes;
        for (std::size_t b = 0; b < mask_bytes; ++b)
            payload[group_first + b] |= plain[b];
    }
    return payload;
}

}  // namespace vantor::dravel
