/*
 * Pins the exact text that format_result_report produces: its columns, its rounding, the suffixes
 * after the strength and the optional quality lines. sample_inputs supplies one complete set of
 * values; the table tests take a fresh copy for each row, overwrite the fields under test and
 * search the returned text. One test compares the whole report, while the others look for single
 * lines or runs of neighbouring lines. Byte counts are passed in as plain numbers, so the two
 * paths serve only as text to print.
 */
#include <limits>

#include <gtest/gtest.h>

#include "pipeline/run/result_report.hpp"

namespace vantor::pipeline {
namespace {

// Baseline for the tests below, which depend on its values: 10485760 bytes are 10 * 1048576,
// printed as 10.0 MB, and the output is half of that, hence the 50.0% that the quality test
// searches for.
ReportInputs sample_inputs()
{
    // mean_d is an exact tie in binary, so 12.25 prints as 12.2 with the even digit kept, not
    // 12.3. Fields not named here, such as balanced and quality, keep their defaults, which add
    // nothing to the report.
    return ReportInputs{
        .input_path = "clips/talk.mkv",
        .output_path = "talk_vantor.mp4",
        .encoder_name = "libx264",
        .crf = 23,
        .input_bytes = 10485760,
        .output_bytes = 5242880,
        .strength = 0.15f,
        .adaptive = false,
        .temporal_active = false,
        .stats =
            MapStats{.mean_d = 12.25f, .d_max = 90.0f, .skip_1_0x = 61.04f, .skip_0_5x = 30.0f},
    };
}

TEST(ResultReport, prints_every_line_in_its_fixed_columns)
{
    // Comparing the full text also fixes what a search would miss: the leading blank line, the
    // order of the lines and the absence of d_max, which is set to 90 but not printed.
    EXPECT_EQ(format_result_report(sample_inputs()),
              "\n"
              "========================================\n"
              "  Vantor Dravel Result\n"
              "========================================\n"
              "  Input:      clips/talk.mkv (10.0 MB)\n"
              "  Output:     talk_vantor.mp4 (5.0 MB)\n"
              "  Reduction:  50.0%\n"
              "  Codec:      libx264\n"
              "  CRF:        23\n"
              "  Strength:   0.15\n"
              "  Dravel:\n"
              "    mean_d:     12.2\n"
              "    skip @1.0x: 61.0%\n"
              "    skip @0.5x: 30.0%\n"
              "========================================\n");
}

TEST(ResultReport, sizes_and_reduction_round_on_the_exact_value)
{
    // Reduction is the saved share of the input. In the first row 1310720 / 1048576 = 1.25, so the
    // output prints as 1.2 MB (a tie, even digit kept) and the reduction is 1 - 1.25 = -25.0%. In
    // the fourth row the output is three times the input, giving -200.0%.
    const struct {
        std::uint64_t input_bytes;
        std::uint64_t output_bytes;
        const char* input_line;
        const char* output_line;
        const char* reduction_line;
    } cases[] = {
        // an output a quarter larger than the input
        {1048576, 1310720, "(1.0 MB)", "(1.2 MB)", "  Reduction:  -25.0%\n"},
        // nothing written: 0.0 MB and everything saved
        {1048576, 0, "(1.0 MB)", "(0.0 MB)", "  Reduction:  100.0%\n"},
        // an empty input cannot be divided by: both print 0.0
        {0, 5242880, "(0.0 MB)", "(5.0 MB)", "  Reduction:  0.0%\n"},
        // 0.25 MB and 0.75 MB are exact ties: the even digit wins
        {262144, 786432, "(0.2 MB)", "(0.8 MB)", "  Reduction:  -200.0%\n"},
        // 1/3 saved
        {3, 2, "(0.0 MB)", "(0.0 MB)", "  Reduction:  33.3%\n"},
    };
    for (const auto& c : cases) {
        ReportInputs in = sample_inputs();
        in.input_bytes = c.input_bytes;
        in.output_bytes = c.output_bytes;
        const std::string text = format_result_report(in);
        // The label and path are part of the search text, so a size printed on the wrong line does
        // not count as a match.
        EXPECT_NE(text.find(std::string("  Input:      clips/talk.mkv ") + c.input_line),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("  Output:     talk_vantor.mp4 ") + c.output_line),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.reduction_line), std::string::npos) << text;
    }
}

TEST(ResultReport, strength_is_the_shortest_round_trip_float_with_its_suffix)
{
    // 0.32499999f and 0.325f round to the same float, so the shortest digits that read back to it
    // are 0.325. Likewise 1.0f prints as 1, without a decimal point.
    const struct {
        float strength;
        bool adaptive;
        bool temporal;
        const char* line;
        // The default lets rows without a fifth value stand for an unbalanced run.
        bool balanced = false;
    } cases[] = {
        {0.15f, false, false, "  Strength:   0.15\n"},
        {1.0f, true, false, "  Strength:   1 (adaptive)\n"},
        {0.0f, false, true, "  Strength:   0 (temporal)\n"},
        {0.3f, true, true, "  Strength:   0.3 (adaptive+temporal)\n"},
        {0.32499999f, true, true, "  Strength:   0.325 (adaptive+temporal)\n"},
        {0.1f, false, false, "  Strength:   0.1 (balanced)\n", true},
        {0.1f, false, true, "  Strength:   0.1 (temporal+balanced)\n", true},
        {0.2f, true, true, "  Strength:   0.2 (adaptive+temporal+balanced)\n", true},
    };
    for (const auto& c : cases) {
        ReportInputs in = sample_inputs();
        in.strength = c.strength;
        in.adaptive = c.adaptive;
        in.temporal_active = c.temporal;
        in.balanced = c.balanced;
        // Each expected line ends in a newline, so an unwanted suffix fails too: "0.15 (adaptive)"
        // does not contain "0.15" followed by a line end.
        EXPECT_NE(format_result_report(in).find(c.line), std::string::npos) << c.line;
    }
}

TEST(ResultReport, a_measured_quality_follows_the_reduction_with_its_mean_and_worst_second)
{
    // Identical pictures have no error to divide by, which makes their PSNR infinite; the report
    // has to print that as "inf".
    const double inf = std::numeric_limits<double>::infinity();
    // The inner braces start with the second at which the worst stretch begins: 65.0 prints as
    // 0:01:05, and 3725.0 = 3600 + 2 * 60 + 5 as 1:02:05. VMAF and PSNR take two decimals and SSIM
    // four, only PSNR has a unit, and a count of 1 takes the singular "frame".
    const struct {
        metrics::QualitySummary quality;
        const char* lines;
    } cases[] = {
        {{metrics::Metric::vmaf, 1440, 94.214, {65.0, 88.726, 25}},
         "  Quality:    VMAF 94.21 (mean of 1440 frames)\n  Worst 1 s:  VMAF 88.73 at 0:01:05\n"},
        {{metrics::Metric::vmaf, 1, 93.26, {0.0, 93.26, 1}},
         "  Quality:    VMAF 93.26 (mean of 1 frame)\n  Worst 1 s:  VMAF 93.26 at 0:00:00\n"},
        {{metrics::Metric::vmaf_neg, 3, 91.0, {0.0, 91.0, 3}},
         "  Quality:    VMAF NEG 91.00 (mean of 3 frames)\n  Worst 1 s:  VMAF NEG 91.00 at "
         "0:00:00\n"},
        {{metrics::Metric::psnr_y, 250, 41.2349, {3725.0, 37.8, 25}},
         "  Quality:    PSNR-Y 41.23 dB (mean of 250 frames)\n  Worst 1 s:  PSNR-Y 37.80 dB at "
         "1:02:05\n"},
        {{metrics::Metric::psnr_y, 25, inf, {0.0, inf, 25}},
         "  Quality:    PSNR-Y inf dB (mean of 25 frames)\n  Worst 1 s:  PSNR-Y inf dB at "
         "0:00:00\n"},
        {{metrics::Metric::ssim_y, 50, 0.98714, {1.0, 0.95, 25}},
         "  Quality:    SSIM-Y 0.9871 (mean of 50 frames)\n  Worst 1 s:  SSIM-Y 0.9500 at "
         "0:00:01\n"},
    };
    for (const auto& c : cases) {
        ReportInputs in = sample_inputs();
        in.quality = c.quality;
        const std::string text = format_result_report(in);
        // Joining the Reduction line before and the Codec line after to the expected text checks
        // the position of the quality lines as well as their wording.
        EXPECT_NE(
            text.find(std::string("  Reduction:  50.0%\n") + c.lines + "  Codec:      libx264\n"),
            std::string::npos)
            << text;
    }
    // Without a measurement the report stays as it was.
    EXPECT_EQ(format_result_report(sample_inputs()).find("Quality:"), std::string::npos);
}

TEST(ResultReport, all_zero_statistics_print_as_zero)
{
    // Only the statistics are cleared; a value-initialized MapStats must print plain zeros in all
    // three lines.
    ReportInputs in = sample_inputs();
    in.stats = MapStats{};
    const std::string text = format_result_report(in);
    EXPECT_NE(text.find("    mean_d:     0.0\n    skip @1.0x: 0.0%\n    skip @0.5x: 0.0%\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace vantor::pipeline
