// What each payload mode of a read sidecar keeps of map m: the d values for
// the value modes (uint8-log and float16), the skip mask for the bitmask
// modes (the map's own mask in mode 0, the mask of its group in mode 3), and
// the per-map figures derived from them. Map m belongs to frame m + 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravel/format/sidecar_reader.hpp"

namespace vantor::dravel {

// The d value a mode 1 byte stands for: (1 + d_max)^(q / 255) - 1, 0 when
// d_max gives no range.
float log_dequantise(std::uint8_t q, float d_max);

// Whether the payload holds d values (modes 1, 2) rather than skip masks.
bool holds_values(const SidecarContents& contents);

// Value i of all maps back to back (value modes only).
float stored_value(const SidecarContents& contents, std::size_t index);

// The d values of map m (value modes only), blocks_per_map floats.
std::vector<float> map_values(const SidecarContents& contents, std::size_t map);

// The plain skip masks: one per map in mode 0 (the XOR chain undone), one per
// group in mode 3. Bitmask modes only.
std::vector<std::uint8_t> plain_skip_masks(const SidecarContents& contents);

// The skip mask that applies to map m within plain_skip_masks' result.
std::span<const std::uint8_t> skip_mask_of(const SidecarContents& contents,
                                           std::span<const std::uint8_t> plain_masks,
                                           std::size_t map);

// Whether block i is set in a skip mask (first block in the top bit).
bool mask_bit(std::span<const std::uint8_t> mask, std::size_t block);

// Seconds from the start of the run to the frame map m belongs to, at the
// stored frame rate; nothing when the rate has a zero term.
std::optional<double> map_time_seconds(const SidecarHeader& header, std::size_t map);

struct MapFigures {
    // Value modes: the mean (NaN when a value is NaN) and the largest
    // non-NaN value, starting from 0.
    float mean_d = 0.0f;
    float max_d = 0.0f;
    // Bitmask modes: the share of skip blocks, 0..1.
    float skip_share = 0.0f;
    // Mode 3: the map opens a group.
    bool opens_group = false;
};

MapFigures map_figures(const SidecarContents& contents, std::span<const std::uint8_t> plain_masks,
                       std::size_t map);

// The largest d value of the whole run as the file gives it: the stored
// d_max in mode 1, the largest non-NaN value in mode 2, nothing in the
// bitmask modes.
std::optional<float> run_d_max(const SidecarContents& contents);

// The share of skip bits over all stored masks (bitmask modes), 0..1.
float overall_skip_share(const SidecarContents& contents,
                         std::span<const std::uint8_t> plain_masks);

}  // namespace vantor::dravel
