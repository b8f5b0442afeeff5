#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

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
    const auto result = test::run_cli({clip.string(), "-o", (dir / "out.mp4").string(), "--pass1-only"});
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
        "console_damage_source.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                                      "10", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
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

}  // namespace
}  // namespace vantor::cli
