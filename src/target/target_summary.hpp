// What a --target run tells about its segments: a console block after the
// join, and the text file kept beside the output (OUTPUT.target.txt) with one
// tab-separated row per segment and the whole output's measured score. Pure:
// numbers in, text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrics/metric.hpp"

namespace vantor::target {

struct SegmentResult {
    double start_s = 0.0;  // from the video's first frame
    double seconds = 0.0;  // how long it is shown
    double crf = 0.0;      // of the kept encode
    double score = 0.0;    // its measured score
    std::uint64_t bits = 0;
    std::uint32_t encodes = 0;  // made while searching, the kept one included
    bool reached = false;
};

struct TargetSummary {
    metrics::Metric metric = metrics::Metric::vmaf;
    double target = 0.0;
    std::vector<SegmentResult> segments;
};

// "Target: VMAF 93, reached in every segment; CRF 22.5 to 27.25, median 2
// encodes per segment", then one line per segment, and for segments below
// the target a line that says why. Ends with a newline.
std::string console_text(const TargetSummary& summary);

// The file's text; `whole_output` is the whole output's score, pooled from
// its frames' scores, when there is one.
std::string file_text(const TargetSummary& summary, std::optional<double> whole_output);

// The CRF as the result report shows it for a target run: "22.5 to 27.25 by
// segment" (one value when all are equal).
std::string crf_range_text(const TargetSummary& summary);

// The median of the segments' encode counts (the mean of the two middle ones
// for an even count); 0 without segments.
double median_encodes(const TargetSummary& summary);

}  // namespace vantor::target
