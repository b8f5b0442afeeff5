// The result report: the framed block that ends a complete conversion,
// comparing input and output sizes and repeating the strength and the map
// statistics that shaped the encoding, and, when the run asked for it
// (--measure), the output's quality against the input. The sizes cannot
// fail: an output that cannot be measured counts as 0 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "metrics/quality_summary.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::pipeline {

struct ReportInputs {
    std::string input_path;
    std::string output_path;
    std::string encoder_name;
    double crf = 0.0;
    std::string crf_text{};  // shown instead of crf when not empty
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    float strength = 0.0f;
    bool adaptive = false;
    bool temporal_active = false;
    bool balanced = false;
    MapStats stats;
    std::optional<metrics::QualitySummary> quality{};  // none: the lines are left out
};

// The report text, ending with a newline.
std::string format_result_report(const ReportInputs& inputs);

// Measures the output file and prints the report to standard error. With
// settings.measure, first measures the output's quality against the input
// (announced by a line, as it can take a while) and returns it; when that
// fails, the report is printed without it and the error is returned.
// `crf_text` stands for the CRF when not empty. `measured`: the output's
// frames were measured already (a --target run measures each segment's kept
// encode), so settings.measure of that metric is not measured again.
Result<std::optional<metrics::QualitySummary>>
print_result_report(const ConvertSettings& settings, std::uint64_t input_bytes,
                    const qp::StrengthSettings& strength, bool temporal_active,
                    const MapStats& stats, const std::string& crf_text = {},
                    const std::optional<metrics::QualitySummary>& measured = std::nullopt);

}  // namespace vantor::pipeline
