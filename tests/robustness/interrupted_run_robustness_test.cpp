// The output of a run appears only when it is complete. An existing file of
// the output's name is replaced by a finished conversion and kept, byte for
// byte, by one that is interrupted (Ctrl-C, SIGTERM) part way through Pass 2;
// the interrupted program still ends by the signal, as the shell expects, and
// leaves no temporary file behind. Outputs that are not plain files (a
// device) are written in place, as before.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robustness/robustness_support.hpp"

namespace vantor::test {
namespace {

// AV1 encoding of a few hundred frames keeps Pass 2 busy for seconds, long
// after the encoder has written the output's header.
std::filesystem::path slow_to_encode_clip() { return h264_clip_with_audio(320, 240, 250); }

TEST(InterruptedRun, a_signal_during_pass_2_keeps_the_previous_output_and_leaves_nothing_else)
{
    // A run in segments keeps its work folder in --temp-dir (here the
    // folder looked at): it goes too.
    struct Case {
        int signal_number;
        bool segments;
    };
    for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
        const int signal_number = c.signal_number;
        SCOPED_TRACE(signal_number);
        SCOPED_TRACE(c.segments ? "--jobs 2 --segments 2" : "one run");
        TempDir dir;
        const std::filesystem::path input = dir / "input.mp4";
        std::filesystem::copy_file(slow_to_encode_clip(), input);
        const std::string previous = "the previous conversion";
        write_file(dir / "film.mp4", previous);
        write_file(dir / "film.dravel", previous);

        std::vector<std::string> args{input.string(), "-o", (dir / "film.mp4").string(), "--codec",
                                      "av1"};
        if (c.segments)
            // Two segments of the 10 s clip: --jobs alone keeps a clip this short whole.
            args.insert(args.end(),
                        {"--jobs", "2", "--segments", "2", "--temp-dir", dir.path().string()});
        const ProcessResult r = run_cli_interrupted(
            args, {.timeout = kCaseTimeLimit, .working_directory = dir.path()},
            {.err_text = c.segments ? "\n=== Pass 2" : "\nEncoder: ", .signal = signal_number});

        ASSERT_FALSE(r.timed_out);
        ASSERT_FALSE(r.exited) << "status " << r.exit_code << "\n" << last_lines(r.err, 10);
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_EQ(r.err.find("Encoded "), std::string::npos) << "the signal came after Pass 2";
        EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
        EXPECT_EQ(read_file(dir / "film.mp4"), previous);
        // The sidecar was complete before Pass 2 began, so it replaced the old one.
        EXPECT_NE(read_file(dir / "film.dravel"), previous);
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{"film.dravel", "film.mp4", "input.mp4"}));
    }
}

TEST(InterruptedRun, a_finished_run_replaces_the_previous_files)
{
    TempDir dir;
    const std::filesystem::path input = dir / "input.mp4";
    std::filesystem::copy_file(h264_clip_with_audio(64, 48, 8), input);
    const std::string previous = "the previous conversion";
    write_file(dir / "film.mp4", previous);
    write_file(dir / "film.dravel", previous);

    const ProcessResult r =
        run_program({input.string(), "-o", (dir / "film.mp4").string()}, dir.path());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << last_lines(r.err, 10);
    EXPECT_EQ(probe_media(dir / "film.mp4").decoded_frames, 8u);
    EXPECT_TRUE(read_file(dir / "film.dravel").starts_with("DRVL"))
        << "a sidecar replaced the old file";
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"film.dravel", "film.mp4", "input.mp4"}));
}

// A device cannot be replaced by a rename: it is written as it is, and a
// link to it stays a link.
TEST(InterruptedRun, an_output_linked_to_a_device_is_written_in_place)
{
    TempDir dir;
    const std::filesystem::path input = dir / "input.mp4";
    std::filesystem::copy_file(h264_clip_with_audio(64, 48, 8), input);
    std::filesystem::create_symlink("/dev/null", dir / "discard.mkv");

    const ProcessResult r =
        run_program({input.string(), "-o", (dir / "discard.mkv").string()}, dir.path());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << last_lines(r.err, 10);
    EXPECT_NE(r.err.find("Encoded 8 frames"), std::string::npos) << last_lines(r.err, 10);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "discard.mkv"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"discard.dravel", "discard.mkv", "input.mp4"}));
}

}  // namespace
}  // namespace vantor::test
