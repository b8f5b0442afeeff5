// vantor-segment as a batch system runs it: each step a process of its own,
// from a folder of its own, in a work folder that holds other files too. The
// steps together give the output vantor-convert --jobs gives; a step done
// before ends at once; what is out of order, refused or mistyped gets the
// exit status and message the batch scripts rely on.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::test {
namespace {

std::filesystem::path keyed_clip()
{
    return media_fixture(
        "segment_program_96x64_60f_gop10_aac.mp4",
        {"-f",        "lavfi",   "-i",        "testsrc2=size=96x64:rate=25",
         "-f",        "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000",
         "-frames:v", "60",      "-shortest", "-c:v",
         "libx264",   "-preset", "veryfast",  "-g",
         "10",        "-bf",     "2",         "-pix_fmt",
         "yuv420p",   "-c:a",    "aac",       "-ac",
         "2"});
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProcessResult segment(const std::vector<std::string>& args, const std::filesystem::path& folder)
{
    return run_process(segment_path(), args, {.working_directory = folder});
}

std::string what(const ProcessResult& r)
{
    return "exit " + std::to_string(r.exit_code) + "\n" + r.err;
}

TEST(SegmentProgram, the_steps_make_the_output_of_jobs_and_are_not_done_twice)
{
    const std::vector<std::vector<std::string>> option_sets{
        {"--threads", "1", "--epsilon", "2.5"},
        {"--threads", "1", "--target", "psnr=36"},
    };
    for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(options.back());
        const TempDir dir;
        std::filesystem::copy_file(keyed_clip(), dir / "in.mp4");
        // A batch system's log folder in the work folder is left alone.
        std::filesystem::create_directories(dir / "work" / "slurm");
        std::ofstream(dir / "work" / "slurm" / "analyse-0.out") << "log";
        std::vector<std::string> plan{"plan", "work", "in.mp4", "-o", "out.mp4", "--segments", "3"};
        plan.insert(plan.end(), options.begin(), options.end());

        const ProcessResult planned = segment(plan, dir.path());
        ASSERT_EQ(planned.exit_code, 0) << what(planned);
        EXPECT_EQ(planned.out, "3\n");
        EXPECT_NE(planned.err.find("Segments: 3 of about"), std::string::npos) << planned.err;

        // Out of order: the reduce names the segment that has not been analysed.
        const ProcessResult early = segment({"reduce", "work"}, dir.path());
        EXPECT_EQ(early.exit_code, 1) << what(early);
        EXPECT_NE(early.err.find("Segment 0"), std::string::npos) << early.err;

        for (const char* step : {"analyse", "encode"}) {
            if (std::string(step) == "encode") {
                const ProcessResult reduced = segment({"reduce", "work"}, dir.path());
                ASSERT_EQ(reduced.exit_code, 0) << what(reduced);
            }
            for (const char* i : {"2", "0", "1"}) {
                const ProcessResult r = segment({step, "work", "--segment", i}, dir.path());
                ASSERT_EQ(r.exit_code, 0) << step << " " << i << ": " << what(r);
            }
        }
        const ProcessResult joined = segment({"join", "work"}, dir.path());
        ASSERT_EQ(joined.exit_code, 0) << what(joined);
        EXPECT_NE(joined.err.find("Encoded 60 frames"), std::string::npos) << joined.err;

        std::vector<std::string> jobs{"in.mp4", "-o", "jobs.mp4", "--jobs", "2", "--segments", "3"};
        jobs.insert(jobs.end(), options.begin(), options.end());
        const ProcessResult reference =
            run_process(cli_path(), jobs, {.working_directory = dir.path()});
        ASSERT_EQ(reference.exit_code, 0) << what(reference);
        EXPECT_TRUE(read_file(dir / "out.mp4") == read_file(dir / "jobs.mp4"));
        EXPECT_TRUE(read_file(dir / "out.dravel") == read_file(dir / "jobs.dravel"));

        // Run again, every step ends at once and the output stays as it is.
        const auto written = std::filesystem::last_write_time(dir / "out.mp4");
        const ProcessResult replanned = segment(plan, dir.path());
        EXPECT_EQ(replanned.exit_code, 0) << what(replanned);
        EXPECT_EQ(replanned.out, "3\n");
        for (const std::vector<std::string>& again :
             {std::vector<std::string>{"analyse", "work", "--segment", "1"},
              {"reduce", "work"},
              {"encode", "work", "--segment=2"},
              {"join", "work"}}) {
            const ProcessResult r = segment(again, dir.path());
            EXPECT_EQ(r.exit_code, 0) << again[0] << ": " << what(r);
            EXPECT_NE(r.err.find("done before, not run again"), std::string::npos)
                << again[0] << ": " << r.err;
        }
        EXPECT_EQ(std::filesystem::last_write_time(dir / "out.mp4"), written);
        EXPECT_EQ(read_file(dir / "work" / "slurm" / "analyse-0.out"), "log");
        // A quality target is searched by each encode step as by --jobs.
        if (std::find(options.begin(), options.end(), "--target") != options.end()) {
            EXPECT_TRUE(read_file(dir / "out.target.txt") == read_file(dir / "jobs.target.txt") &&
                        !read_file(dir / "out.target.txt").empty());
        }
    }
}

TEST(SegmentProgram, refuses_what_it_cannot_do_with_the_status_the_scripts_expect)
{
    const TempDir dir;
    std::filesystem::copy_file(keyed_clip(), dir / "in.mp4");
    std::filesystem::copy_file(h264_clip(64, 48, 3), dir / "short.mp4");
    const ProcessResult planned =
        segment({"plan", "work", "in.mp4", "--segments", "2"}, dir.path());
    ASSERT_EQ(planned.exit_code, 0) << what(planned);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // on standard error
    };
    const Case cases[] = {
        {{}, 2, "a step is required"},
        {{"split", "work"}, 2, "unknown step \"split\""},
        {{"analyse", "work"}, 2, "analyse needs --segment I"},
        {{"encode", "work", "--segment", "x"}, 2, "--segment needs a whole number"},
        {{"encode", "work", "--segment", "2"}, 2, "segment 2 is not in the plan"},
        {{"reduce", "work", "extra"}, 2, "reduce takes no further arguments"},
        {{"plan", "work", "in.mp4", "--crf", "abc"}, 2, "--crf"},
        {{"join", "nowhere"}, 1, "holds no plan"},
        {{"encode", "work", "--segment", "1"}, 1, "The reduce has not run"},
        {{"plan", "work", "in.mp4", "--segments", "3"}, 1, "holds the plan of another conversion"},
        // Too short to split: one segment, and the plan says why.
        {{"plan", "short", "short.mp4", "--segments", "4"}, 0, "Segments: 1"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = segment(c.args, dir.path());
        SCOPED_TRACE(c.args.empty() ? "(nothing)"
                                    : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(r.exit_code, c.status) << what(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.out, "1\n");
        else
            EXPECT_EQ(r.out, "");
    }

    // The input changed after the plan: every later step refuses it.
    std::ofstream(dir / "in.mp4", std::ios::app) << "appended";
    const ProcessResult changed = segment({"analyse", "work", "--segment", "0"}, dir.path());
    EXPECT_EQ(changed.exit_code, 1) << what(changed);
    EXPECT_NE(changed.err.find("The input has changed"), std::string::npos) << changed.err;
}

}  // namespace
}  // namespace vantor::test
