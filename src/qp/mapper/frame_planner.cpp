#include "qp/mapper/frame_planner.hpp"

#include <algorithm>
#include <cmath>

#include "common/float_clamp.hpp"
#include "common/float_mean.hpp"

namespace vantor::qp {

namespace {

// The slice of map `index` within `maps`: empty when it lies (partly) beyond
// the values that exist.
std::span<const float> map_slice(std::span<const float> maps, std::uint64_t index,
                                 std::uint32_t blocks_per_map)
{
    const std::uint64_t total = maps.size();
    const std::uint64_t begin = std::min(index * blocks_per_map, total);
    const std::uint64_t end = std::min((index + 1) * blocks_per_map, total);
    return maps.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::vector<float> temporal_factors(std::span<const float> maps, std::uint32_t frames_seen,
                                    std::uint32_t blocks_per_map, float mean_d)
{
    const std::uint64_t map_count = frames_seen == 0 ? 0 : frames_seen - 1;
    std::vector<float> factors;
    for (std::uint64_t j = 0; j < map_count; ++j) {
        const std::span<const float> slice = map_slice(maps, j, blocks_per_map);
        // Slices only get shorter from here on: once one is empty, all are.
        if (slice.empty())
            break;
        if (!(mean_d > 0.0f)) {
            factors.push_back(1.0f);
            continue;
        }
        const float m = sequential_mean(slice);
        const float factor = clamp_float(2.0f / (m / mean_d + 1.0f), 0.5f, 1.5f);
        // A map holding NaN says nothing about how much the frame changed, so
        // it keeps the run's strength rather than zeroing every offset.
        factors.push_back(std::isnan(factor) ? 1.0f : factor);
    }
    return factors;
}

FramePlanner::FramePlanner(std::span<const float> maps, std::uint32_t frames_seen,
                           std::uint32_t blocks_per_map, float strength,
                           std::span<const float> temporal_factors)
    : maps_(maps),
      frames_seen_(frames_seen),
      blocks_per_map_(blocks_per_map),
      strength_(strength),
      temporal_factors_(temporal_factors)
{
}

FramePlan FramePlanner::next_frame()
{
    FramePlan plan;
    // The first frame of the pass has nothing to be measured against.
    if (frames_planned_ > 0) {
        const std::uint64_t map_count = frames_seen_ == 0 ? 0 : frames_seen_ - 1;
        if (cursor_ < map_count) {
            plan.map = map_slice(maps_, cursor_, blocks_per_map_);
            plan.has_map = true;
        }
        // Frames beyond the maps still advance, so they take the last factor.
        ++cursor_;
    }
    ++frames_planned_;

    plan.frame_strength = strength_;
    if (!temporal_factors_.empty() && cursor_ != 0) {
        const std::uint64_t last = temporal_factors_.size() - 1;
        const float factor = temporal_factors_[static_cast<std::size_t>(
            std::min<std::uint64_t>(cursor_ - 1, last))];
        plan.frame_strength = clamp_float(strength_ * factor, 0.0f, 1.0f);
    }
    plan.frame_mean = plan.map.empty() ? 0.0f : sequential_mean(plan.map);
    return plan;
}

FramePlan FramePlanner::drained_frame() const
{
    FramePlan plan;
    plan.frame_strength = strength_;
    return plan;
}

}  // namespace vantor::qp
