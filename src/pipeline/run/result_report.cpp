/*
 * Builds the closing report as a single string and prints it, after measuring quality if that was
 * asked for. print_result_report takes the quality from an earlier measurement or makes a new one,
 * fills a ReportInputs and writes the text that format_result_report returns. The formatting
 * touches neither files nor console, so its text depends on its argument alone. A failed
 * measurement is held back until the report is out and is then returned as the error.
 */
#include "pipeline/run/result_report.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/console.hpp"
#include "common/float_text.hpp"
#include "pipeline/measure/measure_output.hpp"

namespace vantor::pipeline {

namespace {

// A power of two is held exactly by a double, so multiplying by it gives the same result as
// dividing: 1572864 bytes are 1.5 MB.
constexpr double bytes_to_mb = 0.00000095367431640625;  // 1 / 1048576, exact
constexpr std::string_view rule = "========================================";

// Brings its own leading space and is empty when no mode is on, so the strength line needs no case
// of its own. Adaptive and balanced together give " (adaptive+balanced)"; the order is fixed by
// the list.
std::string strength_suffix(bool adaptive, bool temporal_active, bool balanced)
{
    std::string modes;
    for (const auto& [on, name] :
         {std::pair{adaptive, "adaptive"}, std::pair{temporal_active, "temporal"},
          std::pair{balanced, "balanced"}}) {
        if (!on)
            continue;
        modes += modes.empty() ? "" : "+";
        modes += name;
    }
    return modes.empty() ? modes : fmt::format(" ({})", modes);
}

// Zero stands for a failed stat, so the report can still be printed.
std::uint64_t file_size_or_zero(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// A score as the report shows it: PSNR in dB with two decimals, SSIM with
// four, VMAF with two.
std::string score_text(metrics::Metric metric, double score)
{
    // There is no default case, so a compiler can warn when a new metric is added without a
    // format. Both VMAF variants leave the switch for the shared return below.
    switch (metric) {
    case metrics::Metric::psnr_y:
        return fmt::format("{:.2f} dB", score);
    case metrics::Metric::ssim_y:
        return fmt::format("{:.4f}", score);
    case metrics::Metric::vmaf:
    case metrics::Metric::vmaf_neg:
        break;
    }
    return fmt::format("{:.2f}", score);
}

// h:mm:ss of a whole number of seconds.
std::string clock_text(double seconds)
{
    // The cast drops the fraction and needs a value that is not negative. 3725.9 becomes 3725,
    // which gives 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05".
    const auto total = static_cast<std::uint64_t>(seconds);
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

// Both lines end with a newline, so the caller can add them between two others or leave them out
// whole.
std::string quality_lines(const metrics::QualitySummary& quality)
{
    const std::string_view label = metrics::metric_label(quality.metric);
    return fmt::format(
        "  Quality:    {} {} (mean of {} frame{})\n"
        "  Worst 1 s:  {} {} at {}\n",
        label, score_text(quality.metric, quality.mean), quality.frames,
        quality.frames == 1 ? "" : "s", label, score_text(quality.metric, quality.worst.score),
        clock_text(quality.worst.start_s));
}

}  // namespace

std::string format_result_report(const ReportInputs& in)
{
    const double output_mb = static_cast<double>(in.output_bytes) * bytes_to_mb;
    double input_mb = 0.0;
    double reduction = 0.0;
    // An empty input would mean dividing by zero, so size and reduction then stay 0.0. Otherwise
    // 200 bytes in and 50 out give (1 - 0.25) * 100 = 75.0%, and an output larger than its input
    // gives a negative figure.
    if (in.input_bytes != 0) {
        input_mb = static_cast<double>(in.input_bytes) * bytes_to_mb;
        reduction =
            (1.0 - static_cast<double>(in.output_bytes) / static_cast<double>(in.input_bytes)) *
            100.0;
    }

    // {fmt} rounds fixed-point output from the exact stored value, an exact
    // tie going to the even digit.
    std::string text;
    text += '\n';
    text += fmt::format("{}\n  Vantor Dravel Result\n{}\n", rule, rule);
    text += fmt::format("  Input:      {} ({:.1f} MB)\n", in.input_path, input_mb);
    text += fmt::format("  Output:     {} ({:.1f} MB)\n", in.output_path, output_mb);
    text += fmt::format("  Reduction:  {:.1f}%\n", reduction);
    if (in.quality)
        text += quality_lines(*in.quality);
    text += fmt::format("  Codec:      {}\n", in.encoder_name);
    if (in.crf_text.empty())
        text += fmt::format("  CRF:        {}\n", in.crf);
    else
        text += fmt::format("  CRF:        {}\n", in.crf_text);
    text += fmt::format("  Strength:   {}{}\n", shortest_float_text(in.strength),
                        strength_suffix(in.adaptive, in.temporal_active, in.balanced));
    text += "  Dravel:\n";
    text += fmt::format("    mean_d:     {:.1f}\n", in.stats.mean_d);
    // The skip figures are printed as they stand, so MapStats must hold percentages rather than
    // fractions.
    text += fmt::format("    skip @1.0x: {:.1f}%\n", in.stats.skip_1_0x);
    text += fmt::format("    skip @0.5x: {:.1f}%\n", in.stats.skip_0_5x);
    text += rule;
    text += '\n';
    return text;
}

Result<std::optional<metrics::QualitySummary>>
print_result_report(const ConvertSettings& settings, std::uint64_t input_bytes,
                    const qp::StrengthSettings& strength, bool temporal_active,
                    const MapStats& stats, const std::string& crf_text,
                    const std::optional<metrics::QualitySummary>& already_measured)
{
    std::optional<metrics::QualitySummary> quality;
    std::optional<Error> failure;
    // An earlier result is used only if its metric is the one asked for. Without settings.measure
    // it is ignored, and the report has no quality lines.
    if (settings.measure && already_measured && already_measured->metric == *settings.measure) {
        quality = already_measured;
    } else if (settings.measure) {
        console::line(fmt::format("Measuring {} of the output against the input",
                                  metrics::metric_label(*settings.measure)));
        auto measured = measure_output(settings.input, settings.output, *settings.measure);
        if (measured)
            quality = measured->summary;
        else
            failure =
                std::move(measured).error().wrapped("Cannot measure the quality of the output");
    }
    const ReportInputs inputs{
        .input_path = settings.input,
        .output_path = settings.output,
        .encoder_name = settings.encoder_name,
        .crf = settings.crf,
        .crf_text = crf_text,
        .input_bytes = input_bytes,
        .output_bytes = file_size_or_zero(settings.output),
        .strength = strength.strength,
        .adaptive = strength.adaptive,
        .temporal_active = temporal_active,
        .balanced = strength.balanced,
        .stats = stats,
        .quality = quality,
    };
    // The report goes out before the failure is returned: the conversion is complete, and its
    // sizes and statistics are still worth showing.
    console::write(format_result_report(inputs));
    if (failure)
        return std::move(*failure);
    // Empty when no measurement was asked for, which is not an error.
    return quality;
}

}  // namespace vantor::pipeline
