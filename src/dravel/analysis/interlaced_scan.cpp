/*
 * Holds the arithmetic of the interlaced scan: the scene-change test, the refinement of reused
 * blocks, smoothing over time and the reuse percentage. The engine and the replay call the same
 * functions with the same parity, which keeps their maps equal. Blending and decay work on one map
 * during the pass, while smoothing needs the whole run.
 */
#include "dravel/analysis/interlaced_scan.hpp"

#include <algorithm>
#include <vector>

namespace vantor::dravel {

bool keeps_half_scan(float probe_mean, float prev_map_mean, float scene_change_factor) noexcept
{
    if (!(prev_map_mean > 0.0f))
        return true;
    const float threshold = scene_change_factor * prev_map_mean;
    // The comparison is strict: with factor 3 and a previous mean of 2, a probe of 6 keeps the
    // half scan and 6.5 forces a complete map. A NaN probe keeps it as well.
    return !(probe_mean > threshold);
}

// Works in place because direct neighbours of a reused block are computed ones, which this loop
// never changes. A corner block of 4 with neighbours 8 and 10 becomes 2 + 4.5 = 6.5.
void blend_reused_blocks(std::span<float> map, std::uint32_t cols, std::uint32_t rows,
                         std::uint32_t parity)
{
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            if (!is_reused_block(r, c, parity))
                continue;
            const std::size_t at = static_cast<std::size_t>(r) * cols + c;
            float sum = 0.0f;
            std::uint32_t count = 0;
            if (r > 0) {
                sum += map[at - cols];
                ++count;
            }
            if (r + 1 < rows) {
                sum += map[at + cols];
                ++count;
            }
            if (c > 0) {
                sum += map[at - 1];
                ++count;
            }
            if (c + 1 < cols) {
                sum += map[at + 1];
                ++count;
            }
            // Happens only in a 1 x 1 grid; the block then keeps its old value.
            if (count == 0)
                continue;
            const float old = map[at];
            map[at] = old * 0.5f + (sum / static_cast<float>(count)) * 0.5f;
        }
    }
}

// Parity flips with every map, so a block reused now is computed in the next one and the factor
// does not build up.
void decay_reused_blocks(std::span<float> map, std::uint32_t cols, std::uint32_t rows,
                         std::uint32_t parity)
{
    constexpr float decay = 0.9f;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            if (is_reused_block(r, c, parity))
                map[static_cast<std::size_t>(r) * cols + c] *= decay;
        }
    }
}

void smooth_interior_map(std::span<const float> before, std::span<const float> here,
                         std::span<const float> after, std::span<float> out)
{
    // Values 2, 4 and 10 give (2 + 0.5) + 2.5 = 5. The grouping matters, since float addition in
    // another order can round differently.
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = (0.5f * here[j] + 0.25f * before[j]) + 0.25f * after[j];
}

void smooth_maps_over_time(std::span<float> maps, std::size_t map_count, std::size_t blocks_per_map)
{
    // Dividing the size avoids the overflow that map_count * blocks_per_map could hit.
    if (map_count < 3 || blocks_per_map == 0 || maps.size() / blocks_per_map < map_count)
        return;
    // Only the original of the map just before the one being rewritten is gone
    // by the time it is needed, so one saved map replaces a copy of them all.
    std::vector<float> before(maps.begin(),
                              maps.begin() + static_cast<std::ptrdiff_t>(blocks_per_map));
    std::vector<float> here(blocks_per_map);
    // The first and last maps stay as they are. One-block maps 4, 8, 0, 4 become 4, 5, 3, 4: the 3
    // uses the original 8, not the 5.
    for (std::size_t m = 1; m + 1 < map_count; ++m) {
        float* current = maps.data() + m * blocks_per_map;
        std::copy(current, current + blocks_per_map, here.begin());
        smooth_interior_map(before, here, {current + blocks_per_map, blocks_per_map},
                            {current, blocks_per_map});
        // `here` holds this map's original values, which the next round needs as `before`; the
        // other buffer is refilled by the copy.
        before.swap(here);
    }
}

float reused_share_percent(std::uint64_t blocks_computed, std::uint64_t blocks_reused) noexcept
{
    // Avoids 0 / 0, which would give NaN.
    if (blocks_computed == 0 && blocks_reused == 0)
        return 0.0f;
    const float computed = static_cast<float>(blocks_computed);
    const float reused = static_cast<float>(blocks_reused);
    return reused / (computed + reused) * 100.0f;
}

}  // namespace vantor::dravel
