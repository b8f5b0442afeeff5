// Pass 2 of one segment of a --target run: the segment is encoded at the CRFs
// the search asks for (target::CrfSearch), each encode measured against the
// frames it was given while it is made, until the search settles; the encode
// it keeps becomes the segment's piece as it is, never made again, and the
// others are removed. What was tried and kept is written first
// (segment-NNNN.search), then the kept encode takes the piece's names, so the
// piece still marks the segment done.
//
// The search starts from the same CRF in every segment (see
// target::first_guess), so the result of a segment never depends on which
// others happened to finish first: runs with any --jobs, and the cluster's
// steps, make the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "pipeline/segments/run_record.hpp"
#include "pipeline/segments/segment_analysis.hpp"
#include "target/crf_search.hpp"

namespace vantor::pipeline {

struct SegmentSearch {
    std::uint32_t plan_checksum = 0;
    std::uint32_t segment = 0;
    std::string metric;  // its command-line name
    double target = 0.0;
    std::vector<target::Trial> trials;  // in the order they were made
    std::uint32_t kept = 0;             // index into trials
    bool reached = false;               // the kept trial scores at least the target
    // The kept encode's score of each frame, in display order: the output's
    // own frames, measured, so the whole output's score is pooled from them.
    std::vector<double> kept_scores;

    const target::Trial& kept_trial() const { return trials[kept]; }
};

// Searches segment `segment` for settings.target and leaves the kept encode
// as its piece. Progress counts the first encode's frames only: how many
// encodes follow is not known in advance.
Result<SegmentSearch> search_segment(const WorkDir& work, const Plan& plan,
                                     const ConvertSettings& settings, const RunRecord& run,
                                     std::uint32_t segment, ProgressSink& progress,
                                     const StopFlag* stop = nullptr);

// The search of segment `segment` under this plan; nothing when there is none.
Result<std::optional<SegmentSearch>> read_segment_search(const WorkDir& work, const Plan& plan,
                                                         std::uint32_t segment);

}  // namespace vantor::pipeline
