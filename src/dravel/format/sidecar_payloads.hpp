// The uncompressed payloads of the four sidecar modes, built from plain
// arrays of d values (maps back to back, each `blocks_per_map` floats in
// row-major order). No I/O and no compression here.
//
// Invariant for every builder: values.size() == map_count * blocks_per_map;
// the caller checks it. A block is a skip block when d < threshold, so a NaN
// d never is. A bitmask holds one bit per block, block i at bit 7 - (i mod 8)
// of byte i / 8, the unused low bits of the last byte 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::dravel {

// Maps per group in the GOP mode.
inline constexpr std::uint32_t kGopGroupMaps = 60;

// ceil(blocks / 8).
std::size_t bitmask_bytes(std::size_t blocks_per_map);

// Appends the skip bitmask of one map.
void append_skip_bitmask(std::span<const float> map, float threshold, std::vector<std::uint8_t>& out);

// Mode 0: every map's bitmask, each XORed with the previous map's plain
// bitmask (the first stored as is), so runs of unchanged blocks become zeros.
std::vector<std::uint8_t> bitmask_chain_payload(std::span<const float> values, std::size_t map_count,
                                                std::size_t blocks_per_map, float threshold);

// Mode 1 for one value: round(255 * (ln(v + 1) / log_range)), halves away from
// zero, clamped to 0..255; 0 when v <= 0, v is NaN or log_range <= 0.
// log_range is ln(1 + d_max).
std::uint8_t log_quantise(float value, float log_range);

// Mode 1: one log_quantise byte per value, with log_range = ln(1 + d_max).
std::vector<std::uint8_t> log_quantised_payload(std::span<const float> values, float d_max);

// Mode 2: two little-endian bytes per value (half_from_float_truncated).
void append_half_float_payload(std::span<const float> values, std::vector<std::uint8_t>& out);

// Number of groups of kGopGroupMaps maps, the last possibly shorter.
std::size_t gop_count(std::size_t map_count);

// Mode 3: one bitmask per group, the OR of the group's plain bitmasks; no XOR.
std::vector<std::uint8_t> gop_bitmask_payload(std::span<const float> values, std::size_t map_count,
                                              std::size_t blocks_per_map, float threshold);

}  // namespace vantor::dravel
