// The uncompressed payloads of the four sidecar modes, built one map at a
// time in map order (each map `blocks_per_map` d values in row-major order).
// No I/O and no compression here.
//
// A block is a skip block when d < threshold, so a NaN d never is. A bitmask
// holds one bit per block, block i at bit 7 - (i mod 8) of byte i / 8, the
// unused low bits of the last byte 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dravel/format/sidecar_mode.hpp"

namespace vantor::dravel {

// Maps per group in the GOP mode.
inline constexpr std::uint32_t kGopGroupMaps = 60;

// ceil(blocks / 8).
std::size_t bitmask_bytes(std::size_t blocks_per_map);

// Appends the skip bitmask of one map.
void append_skip_bitmask(std::span<const float> map, float threshold,
                         std::vector<std::uint8_t>& out);

// Mode 1 for one value: round(255 * (ln(v + 1) / log_range)), halves away from
// zero, clamped to 0..255; 0 when v <= 0, v is NaN or log_range <= 0.
// log_range is ln(1 + d_max).
std::uint8_t log_quantise(float value, float log_range);

// Mode 2: two little-endian bytes per value (half_from_float_truncated).
void append_half_float_payload(std::span<const float> values, std::vector<std::uint8_t>& out);

// Number of groups of kGopGroupMaps maps, the last possibly shorter.
std::size_t gop_count(std::size_t map_count);

// The payload of one mode, map by map: add() every map in order, then
// finish(). What each map contributes:
//   bitmask:   its skip bitmask, XORed with the previous map's plain bitmask
//              (the first stored as is), so runs of unchanged blocks become
//              zeros;
//   uint8_log: one log_quantise byte per value, log_range = ln(1 + d_max);
//   float16:   its halves;
//   gop:       nothing until a group's last map, then the OR of the group's
//              plain bitmasks (no XOR); finish() gives a shorter last group.
class SidecarPayloadEncoder {
public:
    // `threshold` is read by the bitmask modes, `d_max` by uint8_log.
    SidecarPayloadEncoder(SidecarMode mode, std::size_t blocks_per_map, float threshold,
                          float d_max);

    // Appends what `map` (blocks_per_map values) contributes.
    void add(std::span<const float> map, std::vector<std::uint8_t>& out);
    // Appends what is still held back; afterwards the encoder starts afresh.
    void finish(std::vector<std::uint8_t>& out);

private:
    // The map's plain skip bitmask, in plain_.
    void take_plain_mask(std::span<const float> map);

    SidecarMode mode_;
    std::size_t mask_bytes_;
    float threshold_;
    float log_range_;
    std::size_t maps_added_ = 0;  // since the start or the last finish()
    std::vector<std::uint8_t> plain_;
    std::vector<std::uint8_t> held_;  // the previous plain mask, or the group's OR so far
};

}  // namespace vantor::dravel
