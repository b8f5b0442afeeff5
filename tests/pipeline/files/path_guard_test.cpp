/*
 * One check compares three paths before anything is written: the input, the output and the
 * sidecar. It refuses an output or a sidecar that is the input, and an output and sidecar that are
 * the same file, however the paths are spelled or linked. The fixture builds the links these cases
 * need in a fresh directory for each test. Refusals quote the path as the caller wrote it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/files/path_guard.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

namespace fs = std::filesystem;

// A directory with the input file, a hard link and a symbolic link to it, an
// unrelated existing file, and a symbolic link to a subdirectory.
class PathGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::write_file(dir / "in.mp4", "input");
        test::write_file(dir / "other.mp4", "other");
        // A hard link has its own name but shares the file's device and inode numbers; resolving
        // paths can't show that the two are one file.
        fs::create_hard_link(dir / "in.mp4", dir / "hard.mp4");
        fs::create_symlink(dir / "in.mp4", dir / "soft.mp4");
        fs::create_directory(dir / "real");
        fs::create_directory_symlink(dir / "real", dir / "alias");
    }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    // A new fixture object is made for each test, so links and files added by one test aren't seen
    // by another.
    test::TempDir dir;
};

TEST_F(PathGuard, accepts_distinct_files)
{
    const std::string input = at("in.mp4");
    EXPECT_TRUE(check_output_paths(input, at("out.mp4"), at("out.dravel")).ok());
    EXPECT_TRUE(check_output_paths(input, at("other.mp4"), at("out.dravel"))
                    .ok());  // overwriting others is fine
    EXPECT_TRUE(check_output_paths(input, at("out.mp4"), at("other.mp4")).ok());
    // The same file name in two directories is two files, so comparing the last part of the path
    // isn't enough.
    EXPECT_TRUE(check_output_paths(input, at("real/out.mp4"), at("out.mp4")).ok());
}

TEST_F(PathGuard, refuses_an_output_that_is_the_input_under_any_name)
{
    const std::string input = at("in.mp4");
    for (const std::string& output :
         {at("in.mp4"), at("./in.mp4"), at("real/../in.mp4"), at("hard.mp4"), at("soft.mp4"),
          (dir / "" / "in.mp4").string()}) {
        const Status status = check_output_paths(input, output, at("out.dravel"));
        ASSERT_FALSE(status.ok()) << output;
        // The message repeats the spelling that was passed in, such as real/../in.mp4, not the
        // resolved path.
        EXPECT_EQ(status.error().message(), "Output file is the input file: " + output);
        // A refusal has no system error behind it, so the list of causes is empty.
        EXPECT_TRUE(status.error().causes().empty());
    }
}

TEST_F(PathGuard, refuses_a_sidecar_that_is_the_input_under_any_name)
{
    for (const std::string& sidecar :
         {at("in.mp4"), at("hard.mp4"), at("soft.mp4"), at("alias/../in.mp4")}) {
        // Here the input is given by its hard link, so in.mp4 is the other name. In
        // alias/../in.mp4 the link leads to real, whose parent is the directory of in.mp4 again.
        const Status status = check_output_paths(at("hard.mp4"), at("out.mp4"), sidecar);
        ASSERT_FALSE(status.ok()) << sidecar;
        EXPECT_EQ(status.error().message(), "Sidecar file is the input file: " + sidecar);
    }
}

TEST_F(PathGuard, refuses_an_output_that_is_also_the_sidecar)
{
    struct Case {
        std::string output;
        std::string sidecar;
    };
    // Files that don't exist yet have no inode to compare, so the paths themselves must be
    // resolved. The system couldn't even follow missing/../new.bin, as missing isn't there; the
    // two steps have to cancel out as text.
    const std::vector<Case> cases = {
        {at("new.bin"), at("new.bin")},  // neither exists yet
        {at("new.bin"), at("./new.bin")},
        {at("new.bin"), at("missing/../new.bin")},
        {at("alias/new.bin"), at("real/new.bin")},  // through a linked directory
        {at("other.mp4"), at("./other.mp4")},       // both exist
        // Relative to the working directory; nothing there is created.
        {"vantor-guard-absent.bin", "./vantor-guard-absent.bin"},
        {"vantor-guard-absent.bin", fs::absolute("vantor-guard-absent.bin").string()},
    };
    for (const auto& c : cases) {
        const Status status = check_output_paths(at("in.mp4"), c.output, c.sidecar);
        ASSERT_FALSE(status.ok()) << c.output << " / " << c.sidecar;
        // Output and sidecar may be spelled differently; the message names the output's spelling.
        EXPECT_EQ(status.error().message(),
                  "Output file and sidecar file are the same: " + c.output);
    }

    // Two existing names with different resolved paths but one inode, which only a comparison of
    // the files themselves can find.
    fs::create_hard_link(dir / "other.mp4", dir / "other-link.mp4");
    EXPECT_FALSE(check_output_paths(at("in.mp4"), at("other.mp4"), at("other-link.mp4")).ok());
}

TEST_F(PathGuard, an_empty_path_is_a_file_that_is_not_written)
{
    EXPECT_TRUE(check_output_paths(at("in.mp4"), "", at("out.dravel")).ok());
    EXPECT_TRUE(check_output_paths(at("in.mp4"), at("out.mp4"), "").ok());
    // Leaving out the output must not switch off the check of the sidecar against the input.
    const Status status = check_output_paths(at("in.mp4"), "", at("hard.mp4"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Sidecar file is the input file: " + at("hard.mp4"));
}

TEST_F(PathGuard, a_missing_input_is_reported_with_the_system_error)
{
    // Without an input there is nothing to compare the others with, so the failed stat is the
    // result even though both output paths are free.
    const Status status = check_output_paths(at("gone.mp4"), at("out.mp4"), at("out.dravel"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Cannot stat input file");
    ASSERT_EQ(status.error().causes().size(), 1u);
    EXPECT_EQ(status.error().causes()[0], "No such file or directory");
}

}  // namespace
}  // namespace vantor::pipeline
