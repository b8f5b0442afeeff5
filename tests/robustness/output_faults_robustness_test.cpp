// Faults on the writing side: a sidecar on a device that is full, output and
// sidecar paths inside a directory that does not exist or under a path
// component that is a regular file, and an output whose writes fail part way.
// Each ends with the error report and status 1, the input untouched, and
// the files the run managed to create left in place.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "robustness/robustness_support.hpp"

namespace vantor::test {
namespace {

struct Outcome {
    ProcessResult process;
    std::vector<std::string> report;  // the error report's lines
};

Outcome run_on_clip(const TempDir& dir, std::vector<std::string> args)
{
    Case c;
    c.description = fmt::format("{}", fmt::join(args, " "));
    c.input = dir / "input.mp4";
    c.input_bytes = read_file(h264_clip_with_audio(64, 48, 8));
    c.output = dir / "unused.mp4";
    write_file(c.input, c.input_bytes);
    args.insert(args.begin(), c.input.string());
    const ProcessResult r = run_program(args, dir.path());
    EXPECT_TRUE(clean_outcome(c, r));
    EXPECT_EQ(r.exit_code, 1) << last_lines(r.err, 10);
    return {r, split_lines(error_report_block(r.err))};
}

TEST(OutputFaults, a_sidecar_on_a_full_device_fails_before_pass_2)
{
    TempDir dir;
    const std::string output = (dir / "out.mp4").string();
    const Outcome o = run_on_clip(dir, {"-o", output, "--dravel", "/dev/full"});
    ASSERT_FALSE(o.report.empty());
    EXPECT_EQ(o.report,
              (std::vector<std::string>{"Error: Cannot write: /dev/full", "",
                                        "Caused by:", "    " + std::string(std::strerror(ENOSPC))}))
        << o.process.err;
    EXPECT_EQ(o.process.err.find("Written: "), std::string::npos);
    EXPECT_EQ(o.process.err.find("=== Pass 2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(output)) << "no output after a failed sidecar";
}

TEST(OutputFaults, unusable_paths_name_the_file_that_cannot_be_created)
{
    TempDir dir;
    write_file(dir / "plain_file", "not a directory");
    const std::string missing = (dir / "missing" / "out.mp4").string();
    const std::string under_file = (dir / "plain_file" / "out.mp4").string();
    const std::string sidecar = (dir / "maps.dravel").string();
    struct PathCase {
        std::vector<std::string> args;
        std::string top;
        std::string cause;
        bool sidecar_written;  // the sidecar comes first and stays after a later failure
    };
    const PathCase cases[] = {
        {{"-o", missing, "--dravel", sidecar},
         "Error: Cannot create output: " + missing,
         std::strerror(ENOENT),
         true},
        {{"-o", under_file, "--dravel", sidecar},
         "Error: Cannot create output: " + under_file,
         std::strerror(ENOTDIR),
         true},
        // Without --dravel the sidecar goes beside the output and fails first.
        {{"-o", missing},
         "Error: Cannot create: " + (dir / "missing" / "out.dravel").string(),
         std::strerror(ENOENT),
         false},
        {{"-o", (dir / "ok.mp4").string(), "--dravel", (dir / "plain_file" / "x.dravel").string()},
         "Error: Cannot create: " + (dir / "plain_file" / "x.dravel").string(),
         std::strerror(ENOTDIR),
         false},
        {{"-o", (dir / "ok.mp4").string(), "--dravel", (dir / "missing" / "x.dravel").string(),
          "--pass1-only"},
         "Error: Cannot create: " + (dir / "missing" / "x.dravel").string(),
         std::strerror(ENOENT),
         false},
    };
    for (const PathCase& c : cases) {
        std::filesystem::remove(sidecar);
        const Outcome o = run_on_clip(dir, c.args);
        const std::string context = fmt::format("{}", fmt::join(c.args, " "));
        ASSERT_EQ(o.report.size(), 4u) << context << "\n" << o.process.err;
        EXPECT_EQ(o.report[0], c.top) << context;
        EXPECT_EQ(o.report[2], "Caused by:") << context;
        EXPECT_EQ(o.report[3], "    " + c.cause) << context;
        EXPECT_EQ(std::filesystem::exists(sidecar), c.sidecar_written) << context;
        EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << context;
        EXPECT_EQ(read_file(dir / "plain_file"), "not a directory") << context;
    }
}

// An output name that looks like MP4 but leads to a device that refuses
// every write: the header or a later write fails, and the run must say so
// instead of reporting a conversion that produced nothing.
TEST(OutputFaults, writes_that_fail_on_the_output_end_the_run)
{
    TempDir dir;
    const std::filesystem::path output = dir / "out.mp4";
    std::filesystem::create_symlink("/dev/full", output);
    const Outcome o =
        run_on_clip(dir, {"-o", output.string(), "--dravel", (dir / "maps.dravel").string()});
    EXPECT_EQ(o.process.err.find("Vantor Dravel Result"), std::string::npos) << o.process.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "maps.dravel")) << "the sidecar written before stays";
}

}  // namespace
}  // namespace vantor::test
