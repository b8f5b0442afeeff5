/*
 * Gathers the figures of a run's maps in two steps, since the skip thresholds depend on a mean
 * that is known only once every value has been summed. The pieces for the maximum, the counts and
 * the final assembly stand alone, and compute_map_stats chains them over two reads.
 */
#include "pipeline/passes/map_stats.hpp"

namespace vantor::pipeline {
namespace {

float percent(std::uint64_t part, std::uint64_t whole)
{
    // `whole` must not be zero; map_stats_from returns early for an empty sum.
    return (static_cast<float>(part) / static_cast<float>(whole)) * 100.0f;
}

}  // namespace

float running_max(float so_far, std::span<const float> map)
{
    for (float v : map) {
        // A NaN compares false, so it never becomes the maximum.
        if (v > so_far)
            so_far = v;
    }
    return so_far;
}

SkipCounts::SkipCounts(float mean_d)
    : threshold_1_0x_(1.0f * mean_d), threshold_0_5x_(0.5f * mean_d)
{
}

void SkipCounts::add(std::span<const float> map)
{
    // Both comparisons are strict and a NaN passes neither. With a mean of 2, the values 0.5, 1
    // and 2 add two to the first count and one to the second.
    for (float v : map) {
        below_1_0x_ += v < threshold_1_0x_ ? 1 : 0;
        below_0_5x_ += v < threshold_0_5x_ ? 1 : 0;
    }
}

MapStats map_stats_from(const PreciseSum& sum, float d_max, const SkipCounts& skips)
{
    MapStats stats;
    stats.d_max = d_max;
    if (sum.count() == 0)
        return stats;
    stats.mean_d = sum.mean();
    stats.skip_1_0x = percent(skips.below_1_0x(), sum.count());
    stats.skip_0_5x = percent(skips.below_0_5x(), sum.count());
    return stats;
}

MapStats compute_map_stats(const MapSequence& maps)
{
    PreciseSum sum;
    float d_max = 0.0f;
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map);) {
        sum.add(map);
        d_max = running_max(d_max, map);
    }
    SkipCounts skips(sum.count() == 0 ? 0.0f : sum.mean());
    if (sum.count() > 0) {
        for (auto reader = maps.read(); reader->next(map);)
            skips.add(map);
    }
    return map_stats_from(sum, d_max, skips);
}

MapStats compute_map_stats(std::span<const float> values)
{
    return compute_map_stats(InMemoryMaps(values));
}

}  // namespace vantor::pipeline
