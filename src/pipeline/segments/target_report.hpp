// What a --target run reports once its segments are joined: each segment's
// search with its place in the video, the output's quality pooled from the
// score of every frame it holds (each measured on the kept encode of its
// segment: the very packets the output carries), and where the table of
// segments is kept.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "metrics/quality_summary.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "pipeline/segments/segment_encode.hpp"
#include "target/quality_target.hpp"
#include "target/target_summary.hpp"

namespace vantor::pipeline {

struct TargetOutcome {
    target::TargetSummary summary;
    metrics::QualitySummary output;
};

// From every segment's search under this plan; an error naming a segment
// that has none.
Result<TargetOutcome> target_outcome_of(const WorkDir& work, const Plan& plan,
                                        const std::vector<Piece>& pieces,
                                        const target::QualityTarget& goal);

// Beside the output, named as the sidecar is ("clip.mp4" -> "clip.target.txt").
std::string target_file_path(const std::string& output);

}  // namespace vantor::pipeline
