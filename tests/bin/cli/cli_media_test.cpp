#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::cli {
namespace {

// Standard error captured to a pipe is not a terminal: the run's lines are
// there, but no progress bar is drawn.
TEST(ProgramMedia, redirected_standard_error_gets_lines_but_no_progress_bar)
{
    const test::TempDir dir;
    const auto clip = test::h264_clip(64, 48, 6);
    const auto result =
        test::run_cli({clip.string(), "-o", (dir / "out.mp4").string(), "--pass1-only"});
    ASSERT_TRUE(result.exited);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("[Pass 1] "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
}

// A clip whose second half is overwritten with a byte pattern, so the H.264
// decoder reports errors through FFmpeg's log while the run still succeeds.
std::filesystem::path damaged_clip(const std::filesystem::path& dir)
{
    const auto clip = test::media_fixture(
        "console_damage_source.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                      "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    std::ifstream in(clip, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The ffmpeg command writes the media first and the index after it.
    const std::size_t media = bytes.find("mdat");
    const std::size_t index = bytes.find("moov");
    if (media == std::string::npos || index == std::string::npos || index < media + 1000)
        throw std::runtime_error("unexpected layout of the damage source clip");
    for (std::size_t at = media + 900; at < media + 1000; ++at)
        bytes[at] = static_cast<char>(0xA5);
    const auto damaged = dir / "damaged.mp4";
    std::ofstream(damaged, std::ios::binary) << bytes;
    return damaged;
}

// FFmpeg's information lines (x264's settings and statistics) show only with
// --verbose; its errors show either way; the program's own lines are the same.
TEST(ProgramMedia, ffmpeg_information_lines_show_only_when_verbose_and_its_errors_always)
{
    const test::TempDir dir;
    const auto input = damaged_clip(dir.path());
    const auto quiet = test::run_cli({input.string(), "-o", (dir / "quiet.mp4").string()});
    const auto verbose =
        test::run_cli({input.string(), "-o", (dir / "verbose.mp4").string(), "--verbose"});
    for (const auto* result : {&quiet, &verbose}) {
        ASSERT_TRUE(result->exited);
        ASSERT_EQ(result->exit_code, 0) << result->err;
        EXPECT_NE(result->err.find("[h264 @ "), std::string::npos) << result->err;
        EXPECT_NE(result->err.find("=== Pass 1: Dravel Generation ==="), std::string::npos);
        EXPECT_NE(result->err.find("Encoded 10 frames\n"), std::string::npos) << result->err;
    }
    EXPECT_EQ(quiet.err.find("[libx264 @ "), std::string::npos) << quiet.err;
    EXPECT_NE(verbose.err.find("[libx264 @ "), std::string::npos) << verbose.err;

    // Without the FFmpeg lines both runs printed the same.
    const auto own_lines = [](const std::string& err, const std::string& output) {
        std::istringstream lines(err);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("[", 0) != 0)
                kept += line.substr(0, line.find(output)) + "\n";
        return kept;
    };
    EXPECT_EQ(own_lines(quiet.err, "quiet."), own_lines(verbose.err, "verbose."));
}

// The analysis maps go to an unnamed file in --temp-dir: when it cannot be
// made or cannot grow (a full disk, here a file-size limit), the run ends
// with a clear error and exit status 1 before anything else is written, and
// neither the input nor the directory keeps a trace of it.
TEST(ProgramMedia, maps_that_cannot_be_stored_end_the_run_with_the_reason)
{
    const test::TempDir dir;
    const auto clip = test::h264_clip(64, 48, 10);
    const std::string input_before = test::read_file(clip);
    const std::filesystem::path maps_dir = dir / "maps";
    std::filesystem::create_directory(maps_dir);
    const std::string out = (dir / "out.mp4").string();
    struct Case {
        const char* what;
        test::ProcessResult result;
        const char* cause;
    };
    const Case cases[] = {
        {"missing directory",
         test::run_cli({clip.string(), "-o", out, "--temp-dir", (dir / "missing").string()}),
         "No such file or directory"},
        // 16 x 12 blocks of 4 bytes per frame outgrow a one-block file limit.
        {"file that cannot grow",
         test::run_process("/bin/sh", {"-c", "ulimit -f 1; exec \"$0\" \"$@\"", test::cli_path(),
                                       clip.string(), "-o", out, "--block-size", "4", "--temp-dir",
                                       maps_dir.string()}),
         "File too large"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.result.exited) << c.what << ": signal " << c.result.signal;
        EXPECT_EQ(c.result.exit_code, 1) << c.what;
        EXPECT_NE(c.result.err.find("Error: Cannot store analysis maps\n\nCaused by:\n    " +
                                    std::string(c.cause) + "\n"),
                  std::string::npos)
            << c.what << ": " << c.result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.dravel")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(maps_dir));
    EXPECT_EQ(test::read_file(clip), input_before);
}

// --jobs alone keeps a conversion's segments long, since each start costs a
// key frame; Pass 1 alone and a counted --segments split any length. A run
// left as one segment encodes as a run without --jobs does, with every core.
TEST(ProgramMedia,
     jobs_splits_a_short_conversion_only_when_the_segments_are_counted_or_it_is_pass_1_alone)
{
    const test::TempDir plain_dir;
    const auto plain =
        test::run_cli({test::keyed_cut_clip().string(), "-o", (plain_dir / "out.mp4").string()});
    ASSERT_TRUE(plain.exited);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;

    struct Case {
        std::vector<std::string> options;
        std::string segments_line;
    };
    const std::string whole =
        "Segments: 1, the whole input (2 segments were asked for, but segments last at least 90 s "
        "and the "
        "input is 3.0 s long)\n";
    const Case cases[] = {
        {{"--jobs", "2"}, whole},
        {{"--jobs", "2", "--pass1-only"}, "Segments: 2 of about 1.5 s each\n"},
        {{"--jobs", "2", "--segments", "2"}, "Segments: 2 of about 1.5 s each\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back());
        const test::TempDir dir;
        std::vector<std::string> args{test::keyed_cut_clip().string(), "-o",
                                      (dir / "out.mp4").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = test::run_cli(args);
        ASSERT_TRUE(result.exited);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.err.find("\n" + c.segments_line), std::string::npos) << result.err;
        if (c.segments_line == whole) {
            EXPECT_EQ(test::read_file(dir / "out.mp4"), test::read_file(plain_dir / "out.mp4"));
        }
    }
}

}  // namespace
}  // namespace vantor::cli
