// Sequence statistics over every d value of a run: the mean, the maximum and
// the share of blocks below the mean and below half of it.
//
// Computed once after the analysis pass and read unchanged afterwards by the
// sidecar writer, the quantiser offset mapping, auto-tune and the report. All
// arithmetic is single precision in a fixed order so the figures are
// reproducible bit for bit; an empty list gives all zeros.
#pragma once

#include <span>

namespace vantor::pipeline {

struct MapStats {
    float mean_d = 0.0f;     // sequential mean of all values
    float d_max = 0.0f;      // largest value, never below 0, NaN ignored
    float skip_1_0x = 0.0f;  // percent of values strictly below 1.0 * mean_d
    float skip_0_5x = 0.0f;  // percent of values strictly below 0.5 * mean_d
};

MapStats compute_map_stats(std::span<const float> values);

}  // namespace vantor::pipeline
