// The built program as a user runs it: streams, exit status and the files it
// leaves behind.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::cli {
namespace {

namespace fs = std::filesystem;

// Returns bare file names in no particular order, so callers rely only on emptiness and count. The
// iterator leaves out the dot entries, and a fresh directory therefore gives an empty list.
std::vector<fs::path> entries(const fs::path& dir)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.push_back(entry.path().filename());
    return found;
}

// Running inside a temporary directory lets the tests pass relative names, which then appear
// unchanged in the expected error reports.
test::ProcessOptions in_directory(const fs::path& dir)
{
    test::ProcessOptions options;
    options.working_directory = dir;
    return options;
}

TEST(Program, missing_input_prints_only_the_error_report_and_exits_one)
{
    const test::TempDir dir;
    const auto result = test::run_cli({"does-not-exist.mp4"}, in_directory(dir.path()));
    // Checked before the exit code, since a process ended by a signal has no exit status of its
    // own.
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: Cannot stat input file\n\nCaused by:\n    No such file or directory\n");
    EXPECT_TRUE(entries(dir.path()).empty());  // neither output nor sidecar
}

TEST(Program, help_and_version_go_to_standard_output_with_exit_zero)
{
    for (const std::string flag : {"-h", "--help"}) {
        const auto result = test::run_cli({flag});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("Dravel-guided video re-encoder", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("--kmax KMAX"), std::string::npos);
    }
    for (const std::string flag : {"-V", "--version"}) {
        // The extra word names a file that is never created: the flag alone must decide the
        // outcome, with no attempt to open an input.
        const auto result = test::run_cli({flag, "ignored-input.mp4"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("vantor-convert 0.5.0\nFFmpeg ", 0), 0u) << result.out;
        EXPECT_EQ(result.out.back(), '\n');
    }
}

TEST(Program, usage_errors_exit_two_with_the_message_on_standard_error_only)
{
    // No row needs in.mp4 to exist. The expected status is 2, not the 1 of a missing input, so the
    // command line has to be judged before files are looked at.
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"in.mp4", "--crf", "-1"},
                                                         {"in.mp4", "--dravel-mode", "300"},
                                                         {"in.mp4", "--no-such-option"}};
    for (const auto& args : cases) {
        const auto result = test::run_cli(args);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 2) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Usage: vantor-convert"), std::string::npos) << result.err;
    }
}

TEST(Program, refuses_to_write_over_its_input_and_leaves_it_untouched)
{
    struct Case {
        std::vector<std::string> args;
        std::string report;
    };
    // Comparing path strings would not be enough: "./in.mp4" spells the input differently, and
    // linked.mp4 is another name for the same file. In the last row same.bin does not exist yet,
    // so there the two paths themselves must be recognised as equal.
    const std::vector<Case> cases = {
        {{"in.mp4", "-o", "./in.mp4"}, "Error: Output file is the input file: ./in.mp4\n"},
        {{"in.mp4", "-o", "out.mp4", "--dravel", "linked.mp4"},
         "Error: Sidecar file is the input file: linked.mp4\n"},
        // The default sidecar path, beside the output, would be the input.
        {{"in.dravel", "-o", "in.mp4"}, "Error: Sidecar file is the input file: in.dravel\n"},
        {{"in.mp4", "-o", "same.bin", "--dravel", "./same.bin"},
         "Error: Output file and sidecar file are the same: same.bin\n"},
    };
    const std::string original = "not really a video, but it must survive";
    for (const auto& refused : cases) {
        // A new directory for every row, so a run that did damage its files cannot affect the
        // following ones.
        const test::TempDir dir;
        test::write_file(dir / "in.mp4", original);
        test::write_file(dir / "in.dravel", original);
        // A hard link shares the file's data with in.mp4, so writing the sidecar through it would
        // destroy the input.
        fs::create_hard_link(dir / "in.mp4", dir / "linked.mp4");
        const auto before = entries(dir.path()).size();

        const auto result = test::run_cli(refused.args, in_directory(dir.path()));
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, refused.report);
        EXPECT_EQ(test::read_file(dir / "in.mp4"), original);
        EXPECT_EQ(test::read_file(dir / "in.dravel"), original);
        // The count before the run is three: the two files and the link. An equal count afterwards
        // shows that no output such as out.mp4 or same.bin was left behind.
        EXPECT_EQ(entries(dir.path()).size(), before);
    }
}

}  // namespace
}  // namespace vantor::cli
