// The reduce of a segmented conversion: from every segment's analysis, the
// run's statistics, auto-tune's choice, the temporal factors, the state GOP
// control has at each segment's start and the sidecar, bit for bit what a
// whole run makes of the same input.
//
// How the figures come out exact:
//   - the segments must join up: each one's first frame is the picture the one
//     before decoded after its own frames (compared by CRC), or the input does
//     not split exactly and the reduce says so (check_segment_joins);
//   - with the interlaced scan off, the sum of all d values is the segments'
//     PreciseSumParts added in order (a segment whose part was summed at
//     another position than it holds - its predecessors gave more or fewer
//     frames than their packets promised - is added value by value from its
//     maps instead), the maximum the largest of theirs, the map means theirs;
//   - with the scan on, the segments' complete maps are replayed through the
//     scan in run order (InterlacedReplay, then the v3 smoothing with one map
//     of delay) into the run's own map file, summed on the way;
//   - then the run's decisions are a whole run's (decide_between_passes, see
//     pipeline/run/between_passes.hpp): one more read of the run's maps, in
//     order, gives the sidecar and with it the skip counts and the variance
//     (with auto-tune);
//   - GOP control is run over every frame's map mean up to the last segment's
//     first frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "pipeline/segments/run_record.hpp"
#include "pipeline/segments/segment_analysis.hpp"

namespace vantor::pipeline {

// Every segment's analysis under this plan; an error naming the first segment
// that has none (it has not been analysed, or failed).
Result<std::vector<SegmentAnalysis>> read_segment_analyses(const WorkDir& work, const Plan& plan);

// Nothing when each segment starts with the picture the one before it ended
// on, else the error naming where they do not join.
std::optional<Error> check_segment_joins(const std::vector<SegmentAnalysis>& analyses);

struct ReducedRun {
    RunRecord run;
    // What a whole run prints between Pass 1 and Pass 2, in order: the v3
    // line, the "Dravel:" summary, the sidecar's lines, the auto-tune line.
    std::vector<std::string> lines;
};

// Reduces the analyses, writes the sidecar and the run record.
Result<ReducedRun> reduce_run(const WorkDir& work, const Plan& plan,
                              const ConvertSettings& settings,
                              const std::vector<SegmentAnalysis>& analyses);

}  // namespace vantor::pipeline
