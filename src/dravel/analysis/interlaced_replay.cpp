/*
 * Replays the half scan's decisions on maps whose blocks are all computed already. Each call
 * decides from the incoming map and the previous mean, puts old values back into the reused
 * blocks, refines them, and stores the result as the base for the next call. Maps must therefore
 * come in run order, starting with the first.
 */
#include "dravel/analysis/interlaced_replay.hpp"

#include <algorithm>

#include "common/float_mean.hpp"
#include "dravel/analysis/interlaced_scan.hpp"

namespace vantor::dravel {

namespace {

// The engine's own factor for the scene-change probe.
constexpr float kSceneChangeFactor = 3.0f;

}  // namespace

InterlacedReplay::InterlacedReplay(InterlaceMode mode, std::uint16_t cols, std::uint16_t rows)
    : mode_(mode), cols_(cols), rows_(rows), prev_map_(static_cast<std::size_t>(cols) * rows, 0.0f)
{
}

bool InterlacedReplay::half_scan(std::span<const float> complete) const
{
    if (mode_ == InterlaceMode::off || map_index_ == 0 || complete.empty())
        return false;
    if (!(prev_map_mean_ > 0.0f))
        return true;
    const float probe =
        probe_mean(complete.size(), [&](std::size_t block) { return complete[block]; });
    return keeps_half_scan(probe, prev_map_mean_, kSceneChangeFactor);
}

// `map` must hold exactly cols * rows values, since the final copy writes map.size() floats into
// prev_map_.
void InterlacedReplay::next(std::span<float> map)
{
    const std::size_t block_count = prev_map_.size();
    const std::uint32_t parity = map_index_ % 2;
    // The decision comes before any value is replaced, because the probe must see the freshly
    // computed blocks.
    if (!half_scan(map)) {
        blocks_computed_ += block_count;
    } else {
        for (std::uint32_t r = 0; r < rows_; ++r) {
            for (std::uint32_t c = 0; c < cols_; ++c) {
                const std::size_t at = static_cast<std::size_t>(r) * cols_ + c;
                if (is_reused_block(r, c, parity)) {
                    map[at] = prev_map_[at];
                    ++blocks_reused_;
                } else {
                    ++blocks_computed_;
                }
            }
        }
        if (mode_ == InterlaceMode::v2_spatial)
            blend_reused_blocks(map, cols_, rows_, parity);
        else if (mode_ == InterlaceMode::v4_decay)
            decay_reused_blocks(map, cols_, rows_, parity);
    }
    // Taken after refinement, so the next probe is compared with the finished map, as in the
    // engine.
    prev_map_mean_ = block_count == 0 ? 0.0f : sequential_mean(map);
    // A private copy lets the caller change the map afterwards, for instance by v3 smoothing,
    // without affecting later decisions.
    std::copy(map.begin(), map.end(), prev_map_.begin());
    ++map_index_;
}

float InterlacedReplay::reused_share() const noexcept
{
    return reused_share_percent(blocks_computed_, blocks_reused_);
}

}  // namespace vantor::dravel
