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
#pragma once

#include <span>

#include "common/map_sequence.hpp"

namespace vantor::pipeline {

struct MapStats {
    float mean_d = 0.0f;     // mean of all values
    float d_max = 0.0f;      // largest value, never below 0, NaN ignored
    float skip_1_0x = 0.0f;  // percent of values strictly below 1.0 * mean_d
    float skip_0_5x = 0.0f;  // percent of values strictly below 0.5 * mean_d
};

MapStats compute_map_stats(const MapSequence& maps);

// The statistics of one array of values.
MapStats compute_map_stats(std::span<const float> values);

}  // namespace vantor::pipeline
