/*
 * Takes the mean first, because both skip percentages then compare every value with a multiple of
 * it.
 */
#include "pipeline/map_stats.hpp"

#include <cstddef>

#include "common/float_mean.hpp"

namespace vantor::pipeline {
namespace {

// For 1, 2, 3 and 6 the mean is 3: factor 1 counts 1 and 2 (50 percent), factor 0.5 counts only 1
// (25 percent).
float skip_percent(std::span<const float> values, float mean, float factor)
{
    const float threshold = factor * mean;
    std::size_t below = 0;
    for (float v : values) {
        if (v < threshold)
            ++below;
    }
    return (static_cast<float>(below) / static_cast<float>(values.size())) * 100.0f;
}

}  // namespace

MapStats compute_map_stats(std::span<const float> values)
{
    MapStats stats;
    // skip_percent divides by the number of values, so it must not see an empty list.
    if (values.empty())
        return stats;

    stats.mean_d = sequential_mean(values);
    for (float v : values) {
        // A NaN compares false, so it never becomes the maximum.
        if (v > stats.d_max)
            stats.d_max = v;
    }
    stats.skip_1_0x = skip_percent(values, stats.mean_d, 1.0f);
    stats.skip_0_5x = skip_percent(values, stats.mean_d, 0.5f);
    return stats;
}

}  // namespace vantor::pipeline
