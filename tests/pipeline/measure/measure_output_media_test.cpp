// Measuring a written output against its input: the values against FFmpeg's
// psnr and ssim filters and libvmaf's own command-line tool on the same
// clips, and the pairing of frames across the sources the program converts
// (odd sizes, 10 bits, 4:4:4, rotation, reordered frames), shown with
// outputs that keep every luma sample, which must measure as identical.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/metric.hpp"
#include "pipeline/measure/measure_output.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

namespace fs = std::filesystem;
using metrics::Metric;

// A source clip of moving test patterns, kept lossless (FFV1) in `pix_fmt`.
fs::path source_clip(const std::string& size, const std::string& pix_fmt, int frames = 10)
{
    return test::media_fixture(
        "measure_src_" + size + "_" + pix_fmt + "_" + std::to_string(frames) + ".mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
         std::to_string(frames), "-c:v", "ffv1", "-pix_fmt", pix_fmt});
}

// `source` encoded with libx264 and `args` (a lossy encode, or -qp 0 to keep every sample).
fs::path x264_of(const fs::path& source, const std::string& name,
                 const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-i",      source.string(), "-c:v",
                                    "libx264", "-preset",       "veryfast"};
    all.insert(all.end(), args.begin(), args.end());
    return test::media_fixture(name, all);
}

// The value of `key` on every metadata line FFmpeg's metadata filter printed, in order.
std::vector<double> printed_values(const std::string& text, const std::string& key)
{
    std::vector<double> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(std::stod(line.substr(key.size() + 1)));
    }
    return values;
}

// FFmpeg's `filter` (psnr or ssim) on the output (main) and the input
// (reference), its C code only (-cpuflags 0): FFmpeg 5.1's x86 SSIM line
// kernel gives different sums for some widths (426 and 408 samples, for
// example) than its C code, which this program's SSIM follows.
struct FfmpegFilterRun {
    std::string metadata;  // one "lavfi.<filter>..." line per value
    std::string log;       // the filter's summary line
};

FfmpegFilterRun run_ffmpeg_filter(const fs::path& output, const fs::path& input,
                                  const std::string& filter, const test::TempDir& dir)
{
    const fs::path printed = dir / (filter + ".txt");
    const test::ProcessResult r = test::run_process(
        "ffmpeg",
        {"-hide_banner", "-nostdin", "-cpuflags", "0", "-i", output.string(), "-i", input.string(),
         "-lavfi", "[0:v][1:v]" + filter + ",metadata=mode=print:file=" + printed.string(), "-f",
         "null", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return {test::read_file(printed), r.err};
}

TEST(MeasureOutputMedia, psnr_and_ssim_agree_with_ffmpegs_filters_frame_by_frame)
{
    const struct {
        const char* size;
        const char* pix_fmt;  // of the source and the encode
    } cases[] = {
        {"176x144", "yuv420p"},
        {"90x54", "yuv420p"},  // neither side a multiple of 4: the ragged blocks are left out alike
        {"96x64", "yuv420p10le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.pix_fmt);
        const fs::path input = source_clip(c.size, c.pix_fmt);
        const fs::path output =
            x264_of(input, std::string("measure_lossy_") + c.size + "_" + c.pix_fmt + ".mp4",
                    {"-crf", "35", "-pix_fmt", c.pix_fmt});
        const test::TempDir dir;

        auto psnr = measure_output(input.string(), output.string(), Metric::psnr_y);
        ASSERT_TRUE(psnr) << psnr.error().message();
        const FfmpegFilterRun ff_psnr = run_ffmpeg_filter(output, input, "psnr", dir);
        const std::vector<double> ff_psnr_y = printed_values(ff_psnr.metadata, "lavfi.psnr.psnr.y");
        ASSERT_EQ(ff_psnr_y.size(), 10u);
        ASSERT_EQ(psnr->scores.size(), ff_psnr_y.size());
        // The same double arithmetic; FFmpeg stores the value as a float
        // (off by at most half a unit in its last place, 6e-8 of it) and prints
        // six decimals.
        for (std::size_t i = 0; i < ff_psnr_y.size(); ++i)
            EXPECT_NEAR(psnr->scores[i], ff_psnr_y[i], ff_psnr_y[i] * 6e-8 + 5e-7) << "frame " << i;
        // Its average is the PSNR of the mean squared error, as the summary's mean.
        std::smatch average;
        ASSERT_TRUE(std::regex_search(ff_psnr.log, average, std::regex("PSNR y:([0-9.]+)")))
            << ff_psnr.log;
        EXPECT_NEAR(psnr->summary.mean, std::stod(average[1]), 5e-7);

        auto ssim = measure_output(input.string(), output.string(), Metric::ssim_y);
        ASSERT_TRUE(ssim) << ssim.error().message();
        const std::vector<double> ff_ssim_y =
            printed_values(run_ffmpeg_filter(output, input, "ssim", dir).metadata, "lavfi.ssim.Y");
        ASSERT_EQ(ssim->scores.size(), ff_ssim_y.size());
        // FFmpeg rounds each window's four factors to float before dividing;
        // this program divides in double: they part in the seventh decimal.
        for (std::size_t i = 0; i < ff_ssim_y.size(); ++i)
            EXPECT_NEAR(ssim->scores[i], ff_ssim_y[i], 2e-6) << "frame " << i;
        EXPECT_LT(ssim->summary.mean, 0.99);  // a lossy encode, really measured
    }
}

TEST(MeasureOutputMedia, frames_pair_in_display_order_across_the_sources_the_program_converts)
{
    // Each output keeps every luma sample of its input (libx264 -qp 0), so a
    // correct pairing measures every frame as identical: PSNR infinite, SSIM 1.
    const fs::path rotated =
        test::media_fixture("measure_src_rotated_64x48.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "10",
                             "-c:v", "libx264", "-qp", "0", "-metadata:s:v:0", "rotate=90"});
    const fs::path reordered =
        test::media_fixture("measure_src_bframes_64x48.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "10",
                             "-c:v", "libx264", "-qp", "0", "-bf", "3", "-b_strategy", "0"});
    const struct {
        const char* name;
        fs::path input;
        std::vector<std::string> encode;
    } cases[] = {
        // libx264 codes odd sizes in 4:4:4, as the program does
        {"odd_size", source_clip("33x17", "yuv420p"), {"-pix_fmt", "yuv444p"}},
        {"10_bit", source_clip("64x48", "yuv420p10le"), {"-pix_fmt", "yuv420p10le"}},
        {"444_source", source_clip("64x48", "yuv444p"), {"-pix_fmt", "yuv420p"}},
        // pixels stay as stored; the display matrix only travels along
        {"rotation", rotated, {"-pix_fmt", "yuv420p"}},
        // decoded out of storage order: frames pair as shown, not as stored
        {"reordered", reordered, {"-pix_fmt", "yuv420p", "-bf", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // -noautorotate keeps FFmpeg from turning the pixels, as the program never does
        std::vector<std::string> args = {"-noautorotate", "-i", c.input.string(), "-c:v", "libx264",
                                         "-qp",           "0"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        const fs::path output =
            test::media_fixture(std::string("measure_lossless_") + c.name + ".mp4", args);

        auto psnr = measure_output(c.input.string(), output.string(), Metric::psnr_y);
        ASSERT_TRUE(psnr) << psnr.error().message();
        EXPECT_EQ(psnr->summary.frames, 10u);
        for (std::size_t i = 0; i < psnr->scores.size(); ++i)
            EXPECT_EQ(psnr->scores[i], std::numeric_limits<double>::infinity()) << "frame " << i;
        EXPECT_EQ(psnr->summary.mean, std::numeric_limits<double>::infinity());

        auto ssim = measure_output(c.input.string(), output.string(), Metric::ssim_y);
        ASSERT_TRUE(ssim) << ssim.error().message();
        EXPECT_EQ(ssim->summary.mean, 1.0);
        EXPECT_EQ(ssim->summary.worst.score, 1.0);
    }
}

TEST(MeasureOutputMedia, outputs_that_cannot_be_paired_fail_with_both_counts)
{
    const fs::path input = source_clip("64x48", "yuv420p");
    const fs::path shorter =
        x264_of(input, "measure_shorter_64x48.mp4", {"-frames:v", "9", "-pix_fmt", "yuv420p"});
    auto measured = measure_output(input.string(), shorter.string(), Metric::psnr_y);
    ASSERT_FALSE(measured);
    EXPECT_EQ(measured.error().message(),
              "The output has 9 video frames and the input 10: they cannot be paired");

    auto missing = measure_output(input.string(), "/nonexistent/out.mp4", Metric::psnr_y);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Cannot open: /nonexistent/out.mp4");
}

// Per-frame "vmaf" values of the CSV libvmaf's tool writes.
std::vector<double> csv_column(const std::string& csv, const std::string& column)
{
    std::istringstream lines(csv);
    std::string header;
    std::getline(lines, header);
    std::vector<std::string> names;
    std::stringstream fields(header);
    for (std::string name; std::getline(fields, name, ',');)
        names.push_back(name);
    const auto at = std::find(names.begin(), names.end(), column);
    if (at == names.end())
        return {};
    const auto index = static_cast<std::size_t>(at - names.begin());
    std::vector<double> values;
    for (std::string line; std::getline(lines, line);) {
        std::stringstream row(line);
        std::string field;
        for (std::size_t i = 0; i <= index && std::getline(row, field, ','); ++i) {
        }
        if (!field.empty())
            values.push_back(std::stod(field));
    }
    return values;
}

TEST(MeasureOutputMedia, vmaf_agrees_with_libvmafs_own_tool)
{
    if (!metrics::metric_available(Metric::vmaf))
        GTEST_SKIP() << "built without libvmaf";
    if (test::run_process("vmaf", {"--version"}).exit_code != 0)
        GTEST_SKIP() << "libvmaf's command-line tool `vmaf` is not on PATH";
    const fs::path input = source_clip("176x144", "yuv420p");
    const fs::path output =
        x264_of(input, "measure_lossy_176x144_yuv420p.mp4", {"-crf", "35", "-pix_fmt", "yuv420p"});
    const test::TempDir dir;
    for (const fs::path& clip : {input, output}) {
        const test::ProcessResult r = test::run_process(
            "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", clip.string(),
                       "-pix_fmt", "yuv420p", (dir / (clip.stem().string() + ".y4m")).string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    for (const auto& [metric, model] :
         {std::pair{Metric::vmaf, "vmaf_v0.6.1"}, std::pair{Metric::vmaf_neg, "vmaf_v0.6.1neg"}}) {
        SCOPED_TRACE(model);
        const fs::path csv = dir / (std::string(model) + ".csv");
        const test::ProcessResult r =
            test::run_process("vmaf", {"-r", (dir / (input.stem().string() + ".y4m")).string(),
                                       "-d", (dir / (output.stem().string() + ".y4m")).string(),
                                       "-m", std::string("version=") + model, "--threads", "1",
                                       "-q", "--csv", "-o", csv.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<double> expected = csv_column(test::read_file(csv), "vmaf");
        ASSERT_EQ(expected.size(), 10u);

        auto measured = measure_output(input.string(), output.string(), metric, 2);
        ASSERT_TRUE(measured) << measured.error().message();
        ASSERT_EQ(measured->scores.size(), expected.size());
        double sum = 0.0;
        // The same library on the same luma samples; the tool prints six decimals.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(measured->scores[i], expected[i], 5e-7) << "frame " << i;
            sum += expected[i];
        }
        EXPECT_NEAR(measured->summary.mean, sum / 10.0, 1e-6);
        EXPECT_LT(measured->summary.mean, 95.0);  // a lossy encode, really measured
    }
}

}  // namespace
}  // namespace vantor::pipeline
