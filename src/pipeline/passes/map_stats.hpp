// Sequence statistics over every d value of a run: the mean, the maximum and
// the share of blocks below the mean and below half of it.
//
// Computed once after the analysis pass and read unchanged afterwards by the
// sidecar writer, the quantiser offset mapping, auto-tune and the report. The
// mean is summed in double precision (PreciseSum) and rounded to float once,
// so it stays exact however long the run; everything after it is single
// precision in a fixed order so the figures are reproducible bit for bit. The
// maps are read twice, in order: once for the mean and maximum, once for the
// skip counts. An empty run gives all zeros.
//
// The pieces below let a run whose maps were made in segments gather the same
// figures: the sum (a PreciseSum, which segments can build in parts) and the
// maximum first, then the skip counts once the mean is known.
#pragma once

#include <cstdint>
#include <span>

#include "common/float_mean.hpp"
#include "common/map_sequence.hpp"

namespace vantor::pipeline {

struct MapStats {
    float mean_d = 0.0f;     // mean of all values
    float d_max = 0.0f;      // largest value, never below 0, NaN ignored
    float skip_1_0x = 0.0f;  // percent of values strictly below 1.0 * mean_d
    float skip_0_5x = 0.0f;  // percent of values strictly below 0.5 * mean_d
};

MapStats compute_map_stats(const MapSequence& maps);

// The largest of `so_far` and the values of `map` that are numbers.
float running_max(float so_far, std::span<const float> map);

// The counts behind the two skip percentages, for a run whose mean is known.
class SkipCounts {
public:
    explicit SkipCounts(float mean_d);
    void add(std::span<const float> map);
    std::uint64_t below_1_0x() const noexcept { return below_1_0x_; }
    std::uint64_t below_0_5x() const noexcept { return below_0_5x_; }

private:
    float threshold_1_0x_;
    float threshold_0_5x_;
    std::uint64_t below_1_0x_ = 0;
    std::uint64_t below_0_5x_ = 0;
};

// The statistics of a run from the sum of all its values, their maximum and
// the skip counts made with that sum's mean.
MapStats map_stats_from(const PreciseSum& sum, float d_max, const SkipCounts& skips);

// The statistics of one array of values.
MapStats compute_map_stats(std::span<const float> values);

}  // namespace vantor::pipeline
