// The quality of a written output against its input, frame by frame: both
// files are decoded side by side, the n-th frame of the output is paired with
// the n-th frame of the input (both in display order), each pair is measured
// on the output's luma (see LumaSource) and the scores are pooled into the
// mean and the worst second (metrics::summarize), with seconds counted from
// the output's first frame by its timestamps.
//
// The input is decoded with the decoder settings of Pass 2 (FFmpeg's default
// threads), so it delivers the frames Pass 2 encoded. Outputs and inputs with
// different frame counts cannot be paired and fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "metrics/metric.hpp"
#include "metrics/quality_summary.hpp"

namespace vantor::pipeline {

struct QualityMeasurement {
    metrics::QualitySummary summary;
    std::vector<double> scores;   // one per frame, display order
    std::vector<double> times_s;  // each frame's time, seconds from the output's first frame
};

// `threads`: how many threads VMAF may use (0: one per core).
Result<QualityMeasurement> measure_output(const std::string& input_path,
                                          const std::string& output_path, metrics::Metric metric,
                                          std::uint32_t threads = 0);

}  // namespace vantor::pipeline
