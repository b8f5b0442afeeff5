// --measure from end to end: the program converts, measures its output
// against the input and reports the mean and the worst second, for a whole
// run and a run in segments, and for sources whose pictures the encoder gets
// converted (10 bits to 8, odd sizes in 4:4:4, a rotated picture).
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/metric.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::cli {
namespace {

namespace fs = std::filesystem;

struct ReportedQuality {
    double mean = 0.0;
    double worst = 0.0;
};

// The two quality lines of the report, with `label`, `frames` frames and the
// worst second at `worst_at`.
ReportedQuality reported_quality(const std::string& err, const std::string& label,
                                 const std::string& unit, int frames, const std::string& worst_at)
{
    const std::regex lines(
        "  Reduction:  -?[0-9.]+%\n"
        "  Quality:    " +
        label + " ([0-9.]+)" + unit + " \\(mean of " + std::to_string(frames) +
        " frames\\)\n"
        "  Worst 1 s:  " +
        label + " ([0-9.]+)" + unit + " at " + worst_at + "\n");
    std::smatch match;
    if (!std::regex_search(err, match, lines)) {
        ADD_FAILURE() << "no quality lines for " << label << " in:\n" << err;
        return {};
    }
    return {std::stod(match[1]), std::stod(match[2])};
}

TEST(MeasureMedia, the_report_gives_the_outputs_quality_against_the_input)
{
    const fs::path rotated =
        test::media_fixture("cli_measure_rotated_64x48.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "25",
                             "-c:v", "libx264", "-metadata:s:v:0", "rotate=90"});
    const fs::path ten_bit =
        test::media_fixture("cli_measure_10bit_80x64.mkv",
                            {"-f", "lavfi", "-i", "testsrc2=size=80x64:rate=25", "-frames:v", "25",
                             "-c:v", "ffv1", "-pix_fmt", "yuv420p10le"});
    const fs::path odd = test::media_fixture(
        "cli_measure_odd_33x17.mkv", {"-f", "lavfi", "-i", "testsrc2=size=33x17:rate=25",
                                      "-frames:v", "25", "-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const struct {
        const char* name;
        fs::path input;
        std::vector<std::string> args;
        const char* label;
        const char* unit;
        int frames;
        double lowest;   // a plausible mean is above this
        double highest;  // and at most this
    } cases[] = {
        {"whole_run",
         test::h264_clip(96, 64, 25),
         {"--measure", "psnr"},
         "PSNR-Y",
         " dB",
         25,
         25.0,
         70.0},
        {"segments",
         test::keyed_cut_clip(),
         {"--measure", "ssim", "--jobs", "2", "--segments", "2"},
         "SSIM-Y",
         "",
         75,
         0.8,
         1.0},
        {"10_bit_to_8", ten_bit, {"--measure", "psnr"}, "PSNR-Y", " dB", 25, 25.0, 70.0},
        {"odd_size", odd, {"--measure", "ssim"}, "SSIM-Y", "", 25, 0.5, 1.0},
        {"rotated", rotated, {"--measure", "ssim"}, "SSIM-Y", "", 25, 0.8, 1.0},
        {"vmaf", test::h264_clip(96, 64, 25), {"--measure", "vmaf"}, "VMAF", "", 25, 20.0, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.label) == "VMAF" && !metrics::metric_available(metrics::Metric::vmaf)) {
            // Refused before anything is converted; see the option's tests.
            continue;
        }
        const test::TempDir dir;
        std::vector<std::string> args = {c.input.string(), "-o", (dir / "out.mp4").string(),
                                         "--threads", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::ProcessResult r =
            test::run_cli(args, {.timeout = std::chrono::seconds(300), .working_directory = {}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(
            r.err.find(std::string("Measuring ") + c.label + " of the output against the input\n"),
            std::string::npos)
            << r.err;
        // The clips are shorter than 2 s or cut at 1.48 s: the worst second is the first or the
        // second.
        const ReportedQuality q = reported_quality(r.err, c.label, c.unit, c.frames, "0:00:0[0-2]");
        EXPECT_GT(q.mean, c.lowest);
        EXPECT_LE(q.mean, c.highest);
        // A second's pooled score never beats the pooled mean of all seconds.
        EXPECT_LE(q.worst, q.mean + 0.01);
    }
}

}  // namespace
}  // namespace vantor::cli
