#include "qp/mapper/frame_planner.hpp"

#include <algorithm>
#include <cmath>

#include "common/float_clamp.hpp"
#include "common/float_mean.hpp"

namespace vantor::qp {

std::vector<float> temporal_factors(const MapSequence& maps, float mean_d)
{
    std::vector<float> factors;
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map);) {
        // Maps only get shorter from here on: once one is empty, all are.
        if (map.empty())
            break;
        factors.push_back(mean_d > 0.0f ? temporal_factor(map_mean(map), mean_d) : 1.0f);
    }
    return factors;
}

float temporal_factor(float map_mean, float mean_d)
{
    if (!(mean_d > 0.0f))
        return 1.0f;
    const float factor = clamp_float(2.0f / (map_mean / mean_d + 1.0f), 0.5f, 1.5f);
    // A map holding NaN says nothing about how much the frame changed, so
    // it keeps the run's strength rather than zeroing every offset.
    return std::isnan(factor) ? 1.0f : factor;
}

std::vector<float> temporal_factors(std::span<const float> maps, std::uint32_t frames_seen,
                                    std::uint32_t blocks_per_map, float mean_d)
{
    return temporal_factors(
        InMemoryMaps(maps, frames_seen == 0 ? 0 : frames_seen - 1, blocks_per_map), mean_d);
}

FramePlanner::FramePlanner(const MapSequence& maps, float strength,
                           std::span<const float> temporal_factors)
    : map_count_(maps.map_count()),
      reader_(maps.read()),
      strength_(strength),
      temporal_factors_(temporal_factors)
{
}

FramePlanner::FramePlanner(const MapSequence& maps, float strength,
                           std::span<const float> temporal_factors, std::uint64_t first_frame)
    : map_count_(maps.map_count()),
      reader_(maps.read_from(first_frame == 0 ? 0 : first_frame - 1)),
      strength_(strength),
      temporal_factors_(temporal_factors),
      cursor_(first_frame == 0 ? 0 : first_frame - 1),
      frames_planned_(first_frame)
{
}

FramePlanner::FramePlanner(std::span<const float> maps, std::uint32_t frames_seen,
                           std::uint32_t blocks_per_map, float strength,
                           std::span<const float> temporal_factors)
    : own_maps_(std::make_unique<InMemoryMaps>(maps, frames_seen == 0 ? 0 : frames_seen - 1,
                                               blocks_per_map)),
      map_count_(own_maps_->map_count()),
      reader_(own_maps_->read()),
      strength_(strength),
      temporal_factors_(temporal_factors)
{
}

FramePlan FramePlanner::next_frame()
{
    FramePlan plan;
    // The first frame of the pass has nothing to be measured against.
    if (frames_planned_ > 0) {
        if (cursor_ < map_count_)
            plan.has_map = reader_->next(plan.map);
        // Frames beyond the maps still advance, so they take the last factor.
        ++cursor_;
    }
    ++frames_planned_;

    plan.frame_strength = strength_;
    if (!temporal_factors_.empty() && cursor_ != 0) {
        const std::uint64_t last = temporal_factors_.size() - 1;
        const float factor =
            temporal_factors_[static_cast<std::size_t>(std::min<std::uint64_t>(cursor_ - 1, last))];
        plan.frame_strength = clamp_float(strength_ * factor, 0.0f, 1.0f);
    }
    plan.frame_mean = map_mean(plan.map);
    return plan;
}

FramePlan FramePlanner::drained_frame() const
{
    FramePlan plan;
    plan.frame_strength = strength_;
    return plan;
}

}  // namespace vantor::qp
