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

}  // namespace
}  // namespace vantor::cli
