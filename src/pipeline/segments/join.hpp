// The join of a segmented conversion: the output written as a whole run
// writes it - the same streams declared, chapters and container tags, the
// encoder's parameter sets in the header - with the segments' encoded video
// copied in order instead of encoded again, and every other kept stream
// (audio, subtitles, ...) copied or converted once from the input, interleaved
// by time. Where two segments meet, a packet whose decode time is not after
// the one before it is given the next tick, so the decode times run on.
// Every piece is checked against its CRC as it is copied; the output takes
// its name only when complete (see pending_output.hpp), so a failed join
// leaves any earlier file of that name as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "pipeline/segments/run_record.hpp"
#include "pipeline/segments/segment_encode.hpp"

namespace vantor::pipeline {

// Every segment's piece under this plan; an error naming the first segment
// that has none (it has not been encoded, or failed).
Result<std::vector<Piece>> read_pieces(const WorkDir& work, const Plan& plan);

// Writes the output from the pieces, printing the carried streams' lines, the
// "Encoder:" line and the "Encoded" line as a whole run does.
Status join_pieces(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                   const RunRecord& run, const std::vector<Piece>& pieces);

}  // namespace vantor::pipeline
