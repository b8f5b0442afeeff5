#include "pipeline/passes/map_stats.hpp"

#include <cstdint>

#include "common/float_mean.hpp"

namespace vantor::pipeline {
namespace {

float percent(std::uint64_t part, std::uint64_t whole)
{
    return (static_cast<float>(part) / static_cast<float>(whole)) * 100.0f;
}

}  // namespace

MapStats compute_map_stats(const MapSequence& maps)
{
    MapStats stats;
    PreciseSum sum;
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map);) {
        sum.add(map);
        for (float v : map) {
            // A NaN compares false, so it never becomes the maximum.
            if (v > stats.d_max)
                stats.d_max = v;
        }
    }
    if (sum.count() == 0)
        return stats;
    stats.mean_d = sum.mean();

    const float threshold_1_0x = 1.0f * stats.mean_d;
    const float threshold_0_5x = 0.5f * stats.mean_d;
    std::uint64_t below_1_0x = 0;
    std::uint64_t below_0_5x = 0;
    for (auto reader = maps.read(); reader->next(map);) {
        for (float v : map) {
            below_1_0x += v < threshold_1_0x ? 1 : 0;
            below_0_5x += v < threshold_0_5x ? 1 : 0;
        }
    }
    stats.skip_1_0x = percent(below_1_0x, sum.count());
    stats.skip_0_5x = percent(below_0_5x, sum.count());
    return stats;
}

MapStats compute_map_stats(std::span<const float> values)
{
    return compute_map_stats(InMemoryMaps(values));
}

}  // namespace vantor::pipeline
