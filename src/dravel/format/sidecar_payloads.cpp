/*
 * Builds the uncompressed payload of each sidecar mode from maps of d values. The encoder takes
 * maps in order and appends their bytes to the caller's vector, using free helpers for masks, log
 * bytes and halves. The bitmask modes carry state from one map to the next in a held mask, so
 * order matters there and a run must be closed with the finishing call before the encoder is
 * reused.
 */
#include "dravel/format/sidecar_payloads.hpp"

#include <cmath>

#include "dravel/format/half_float.hpp"

namespace vantor::dravel {

std::size_t bitmask_bytes(std::size_t blocks_per_map)
{
    return blocks_per_map / 8 + (blocks_per_map % 8 != 0 ? 1 : 0);
}

void append_skip_bitmask(std::span<const float> map, float threshold,
                         std::vector<std::uint8_t>& out)
{
    const std::size_t first = out.size();
    out.resize(first + bitmask_bytes(map.size()), 0);
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Sets bits in the zeroed bytes just added, leaving earlier contents of out alone; block
        // 10 sets 0x20 in the second byte.
        if (map[i] < threshold)
            out[first + i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
}

std::uint8_t log_quantise(float value, float log_range)
{
    // Written as negated comparisons so a NaN value or range also gives 0.
    if (!(value > 0.0f) || !(log_range > 0.0f))
        return 0;
    // With value 1 and d_max 3 this is 255 * ln 2 / ln 4 = 127.5, which rounds to 128.
    const float scaled = 255.0f * (std::log(value + 1.0f) / log_range);
    if (!(scaled > 0.0f))
        return 0;  // also NaN, e.g. an infinite value over an infinite range
    const float rounded = std::round(scaled);
    // Values above d_max scale past 255, and converting such a float to a byte would be undefined,
    // so the limit is tested before the cast.
    return rounded >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(rounded);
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

// A d_max of 0 gives a log range of 0, which makes every uint8_log byte 0.
SidecarPayloadEncoder::SidecarPayloadEncoder(SidecarMode mode, std::size_t blocks_per_map,
                                             float threshold, float d_max)
    : mode_(mode),
      mask_bytes_(bitmask_bytes(blocks_per_map)),
      threshold_(threshold),
      log_range_(std::log(1.0f + d_max))
{
}

void SidecarPayloadEncoder::take_plain_mask(std::span<const float> map)
{
    plain_.clear();
    append_skip_bitmask(map, threshold_, plain_);
    // Fixes the length even if the map has another block count, so the byte loops in add() stay
    // within both masks.
    plain_.resize(mask_bytes_, 0);
}

void SidecarPayloadEncoder::add(std::span<const float> map, std::vector<std::uint8_t>& out)
{
    switch (mode_) {
    case SidecarMode::bitmask:
        take_plain_mask(map);
        if (maps_added_ == 0) {
            out.insert(out.end(), plain_.begin(), plain_.end());
        } else {
            for (std::size_t b = 0; b < mask_bytes_; ++b)
                out.push_back(static_cast<std::uint8_t>(plain_[b] ^ held_[b]));
        }
        // The chain XORs against the previous plain mask, not the stored one.
        held_.swap(plain_);
        break;
    case SidecarMode::uint8_log:
        for (float v : map)
            out.push_back(log_quantise(v, log_range_));
        break;
    case SidecarMode::float16:
        append_half_float_payload(map, out);
        break;
    case SidecarMode::gop:
        take_plain_mask(map);
        // The first map of each group clears the OR, and the sixtieth writes it out.
        if (maps_added_ % kGopGroupMaps == 0)
            held_.assign(mask_bytes_, 0);
        for (std::size_t b = 0; b < mask_bytes_; ++b)
            held_[b] |= plain_[b];
        if ((maps_added_ + 1) % kGopGroupMaps == 0)
            out.insert(out.end(), held_.begin(), held_.end());
        break;
    }
    ++maps_added_;
}

void SidecarPayloadEncoder::finish(std::vector<std::uint8_t>& out)
{
    // After 130 maps add() has written two groups, and the last 10 maps are still in held_.
    if (mode_ == SidecarMode::gop && maps_added_ % kGopGroupMaps != 0)
        out.insert(out.end(), held_.begin(), held_.end());
    // Resetting the count is enough: the next bitmask map is stored as is, and the next group
    // clears held_ itself.
    maps_added_ = 0;
}

}  // namespace vantor::dravel
