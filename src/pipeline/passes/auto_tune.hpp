// Auto-tune: picks the encoding strength and the adaptive range from the
// sequence statistics instead of the command-line values, and switches
// adaptive strength and temporal adaptation on.
//
// The variance is summed in double precision and rounded to float once (so a
// long run's sum stays exact); everything else is single precision in a fixed
// order of operations, so the same maps always give the same settings. The statistics are only
// read, never changed; the choice is made at most once per run.
#pragma once

#include <span>
#include <string>

#include "common/float_mean.hpp"
#include "common/map_sequence.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::pipeline {

// The settings auto-tune chooses for the run's maps (or one array of d values) and their
// statistics `stats`, without printing anything. `adaptive` and `temporal`
// are always on.
qp::StrengthSettings tuned_settings(const MapSequence& maps, const MapStats& stats);
qp::StrengthSettings tuned_settings(std::span<const float> values, const MapStats& stats);

// The population variance around the run's mean, gathered map by map in run
// order (a run made in segments reads its maps once for it and its sidecar).
class VarianceSum {
public:
    explicit VarianceSum(float mean) : centre_(mean) {}
    void add(std::span<const float> map) noexcept;
    float variance() const noexcept;

private:
    double centre_;
    PreciseSum sum_;
};

// The strength settings given on the command line, which a run keeps unless
// auto-tune chooses others.
qp::StrengthSettings configured_strength(const ConvertSettings& settings);

// What tuned_settings chooses, given the variance of the values around
// stats.mean_d (not looked at when stats.d_max is not above 0).
qp::StrengthSettings tuned_settings_from(const MapStats& stats, float variance);

// "Auto-tune: strength=... (was ...), adaptive_range=... (was ...)", no newline.
std::string auto_tune_line(const qp::StrengthSettings& tuned, float configured_strength,
                           float configured_adaptive_range);

}  // namespace vantor::pipeline
