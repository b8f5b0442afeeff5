// The steps of a segmented conversion after the plan, each on its own as a
// batch system runs them (vantor-segment) or one after the other in one
// process (vantor-convert --jobs): analyse a segment, reduce, encode a
// segment, join. A step whose result is already in the work folder under the
// same plan is not done again: it ends at once with `already_done`. A step
// whose inputs are missing fails naming the segment that has not finished.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "pipeline/run/between_passes.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "pipeline/segments/segment_analysis.hpp"

namespace vantor::pipeline {

enum class StepOutcome { done, already_done };

Result<StepOutcome> analyse_step(const WorkDir& work, const Plan& plan,
                                 const ConvertSettings& settings, std::uint32_t segment,
                                 ProgressSink& progress, const StopFlag* stop = nullptr);

// Prints what a whole run prints between its passes (the sidecar's lines, the
// auto-tune choice) when it runs.
Result<StepOutcome> reduce_step(const WorkDir& work, const Plan& plan,
                                const ConvertSettings& settings, const LineSink& lines);

Result<StepOutcome> encode_step(const WorkDir& work, const Plan& plan,
                                const ConvertSettings& settings, std::uint32_t segment,
                                ProgressSink& progress, const StopFlag* stop = nullptr);

// Writes the output and, when it is in place, the "joined" mark; prints the
// lines a whole run prints from its output's streams on, and the report at
// the end.
Result<StepOutcome> join_step(const WorkDir& work, const Plan& plan,
                              const ConvertSettings& settings);

// The Pass 2 banner of the reduced run ("Pass 2: ...").
Result<std::string> pass2_banner_of(const WorkDir& work, const Plan& plan);

}  // namespace vantor::pipeline
