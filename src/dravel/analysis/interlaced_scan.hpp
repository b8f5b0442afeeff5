// The interlaced scan's arithmetic as pure functions over map arrays, so the
// engine and the tests share one definition.
//
// A half-scanned map computes the blocks with (row + column) % 2 == parity and
// reuses the others from the previous map; parity is the map index mod 2. All
// float arithmetic runs in single precision in exactly the order written, since
// maps are compared bit for bit downstream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantor::dravel {

// Whether block (row, col) is filled from the previous map on a half-scanned map.
constexpr bool is_reused_block(std::uint32_t row, std::uint32_t col, std::uint32_t parity) noexcept
{
    return (row + col) % 2 != parity;
}

// The half-scan rule after the probe: a previous mean that is not positive
// (zero, negative or NaN) keeps the half scan whatever the probe says; otherwise
// a probe mean strictly above factor * prev_map_mean (product in floats) is a
// scene change that forces a complete map.
bool keeps_half_scan(float probe_mean, float prev_map_mean, float scene_change_factor) noexcept;

// The probe's eight sample block indices k * S (S = block_count / 8, so all
// samples are block 0 when there are fewer than eight blocks), averaged as
// doubles and rounded to float. `norm_of` returns the d of a block index.
template <typename NormOf>
float probe_mean(std::size_t block_count, NormOf&& norm_of)
{
    constexpr std::size_t samples = 8;
    const std::size_t step = block_count / samples;
    double sum = 0.0;
    for (std::size_t k = 0; k < samples; ++k)
        sum += static_cast<double>(norm_of(k * step));
    return static_cast<float>(sum / static_cast<double>(samples));
}

// v2: every reused block becomes old * 0.5 + (mean of its in-grid neighbours
// above, below, left, right) * 0.5; a block without neighbours keeps its value.
// Neighbours of a reused block are always computed blocks, which this step never
// changes, so working in place reads the same values as working from a copy.
void blend_reused_blocks(std::span<float> map, std::uint32_t cols, std::uint32_t rows,
                         std::uint32_t parity);

// v4: every reused block is multiplied by 0.9f.
void decay_reused_blocks(std::span<float> map, std::uint32_t cols, std::uint32_t rows,
                         std::uint32_t parity);

// v3 for one interior map: out[j] = (0.5 * here[j] + 0.25 * before[j]) +
// 0.25 * after[j] for every j of `out` (all four spans at least that long).
// `out` may be `here` itself.
void smooth_interior_map(std::span<const float> before, std::span<const float> here,
                         std::span<const float> after, std::span<float> out);

// v3: every interior map m (1 .. map_count - 2) becomes, block by block,
// (0.5 * here + 0.25 * before) + 0.25 * after, all read from the maps as they
// were before this call. First and last maps stay. Does nothing when there are
// fewer than three maps or `maps` holds fewer than map_count * blocks_per_map
// values.
void smooth_maps_over_time(std::span<float> maps, std::size_t map_count,
                           std::size_t blocks_per_map);

// reused / (computed + reused) * 100 in floats; 0 when both are 0.
float reused_share_percent(std::uint64_t blocks_computed, std::uint64_t blocks_reused) noexcept;

}  // namespace vantor::dravel
