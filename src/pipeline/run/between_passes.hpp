// What a run decides between its two passes, in one place for a whole run and
// for the reduce of a run made in segments: from the maps Pass 1 left, the
// sidecar, the strength settings (auto-tune's choice or the command line's)
// and the temporal factor of every map, with the lines that report them.
//
// The maps are read once, by the sidecar writer; whatever else needs their
// values (auto-tune's variance, the map means when Pass 1 did not keep them,
// the skip counts when Pass 1 did not count them) is gathered on that read,
// so the figures are the same bits whichever way Pass 1 ran.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/float_mean.hpp"
#include "common/map_sequence.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::pipeline {

// Where report lines go (the console in the programs).
using LineSink = std::function<void(const std::string&)>;

// The statistics before their skip counts: what a run made in segments knows
// of its maps once the segments' sums and maxima are added up. Its "Dravel:"
// summary is shown here, before the sidecar's lines, once the counts are in.
struct UncountedStats {
    PreciseSum sum;
    float d_max = 0.0f;
    std::uint64_t frames_seen = 0;
    float reused_share = 0.0f;  // the interlaced scan's, for the summary
};

struct Pass1Maps {
    RunGeometry geometry;
    std::uint32_t map_count = 0;
    const MapSequence& maps;              // the run's maps, in run order
    std::function<Status()> read_status;  // their read failures
    // Complete when Pass 1 counted them (a whole run, which has shown its
    // summary already).
    std::variant<MapStats, UncountedStats> stats;
    // Every map's mean (map_mean) when Pass 1 kept them; else null, and they
    // are taken on the sidecar's read if temporal adaptation may want them.
    const std::vector<float>* map_means = nullptr;
};

struct RunDecisions {
    MapStats stats;
    qp::StrengthSettings strength;        // effective, after auto-tune
    std::vector<float> temporal_factors;  // empty when temporal adaptation is off
};

// Writes the sidecar and decides the strength and the temporal factors,
// showing, in order: the "Dravel:" summary (only for UncountedStats), the
// sidecar's lines, the auto-tune line. Fails as the sidecar's writing fails.
Result<RunDecisions> decide_between_passes(const ConvertSettings& settings, const Pass1Maps& pass1,
                                           const LineSink& show_line);

}  // namespace vantor::pipeline
