/*
 * Checks parse_command_line, which takes the arguments without the program name and returns a
 * variant: a filled Cli, or an ExitRequest with an exit code and the texts for the two output
 * streams. parsed_cli and exit_request each unwrap one alternative and report the other as a
 * failure, so most tests only compare contents. Accepted lines are compared as whole Cli records
 * built up from the defaults, refused ones by exit code and message fragments. Expectations that
 * involve VMAF ask metric_available at run time, so the same tests hold in builds with and without
 * libvmaf.
 */
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "bin/cli/cli_options.hpp"
#include "metrics/metric.hpp"
#include "metrics/vmaf_meter.hpp"

namespace vantor::cli {
namespace {

// Unwraps a successful parse. If the parser stopped instead, the failure is recorded with its exit
// code and error text, and a default Cli comes back, so the calling test runs on and may report
// further mismatches.
Cli parsed_cli(const std::vector<std::string>& args)
{
    auto outcome = parse_command_line(args);
    if (const auto* request = std::get_if<ExitRequest>(&outcome)) {
        // ADD_FAILURE rather than an ASSERT macro: the latter returns without a value and so
        // compiles only in functions returning void.
        ADD_FAILURE() << "parser stopped with exit " << request->exit_code << ":\n"
                      << request->err_text;
        return {};
    }
    // std::get throws on the wrong alternative; the early return above has already ruled that out.
    return std::get<Cli>(outcome);
}

// The counterpart of parsed_cli for lines that must not yield a Cli. On an unexpected success it
// prints the input that was taken, which helps to see how the words were assigned, and returns a
// default request.
ExitRequest exit_request(const std::vector<std::string>& args)
{
    auto outcome = parse_command_line(args);
    if (const auto* cli = std::get_if<Cli>(&outcome)) {
        ADD_FAILURE() << "parser accepted the command line (input " << cli->input << ")";
        return {};
    }
    return std::get<ExitRequest>(outcome);
}

// Brackets every argument so that empty strings and blanks stay visible in failure messages:
// {"--crf", " 5"} becomes "[--crf][ 5]", and an empty value shows as "[]".
std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += "[" + arg + "]";
    return text;
}

TEST(ParseCommandLine, only_an_input_gives_the_documented_defaults)
{
    const Cli cli = parsed_cli({"in.mp4"});
    EXPECT_EQ(cli, Cli{.input = "in.mp4"});
    // The member initialisers are themselves checked against the documented
    // values, so the comparison above cannot pass with both wrong.
    EXPECT_EQ(cli.output, std::nullopt);
    EXPECT_EQ(cli.codec, "h264");
    EXPECT_EQ(cli.crf, 0u);
    // These comparisons are exact. The f suffix matters: 0.15 as a double is not equal to the
    // float nearest to 0.15, so without it a correct default would fail here.
    EXPECT_EQ(cli.strength, 0.15f);
    EXPECT_EQ(cli.threshold_ratio, 1.0f);
    EXPECT_EQ(cli.dravel, std::nullopt);
    EXPECT_EQ(cli.dravel_mode, 0);
    EXPECT_EQ(cli.keyint, 0.0f);
    // One check for five flags: it fails as soon as one of them is set, but does not tell which.
    EXPECT_FALSE(cli.pass1_only || cli.adaptive || cli.temporal || cli.auto_tune || cli.interlaced);
    EXPECT_EQ(cli.adaptive_range, 0.67f);
    EXPECT_EQ(cli.block_size, 8);
    EXPECT_EQ(cli.interlace_type, "v2");
    EXPECT_EQ(cli.epsilon, 0.0f);
    EXPECT_EQ(cli.kmax, 300u);
    EXPECT_EQ(cli.threads, 0u);
    EXPECT_EQ(cli.jobs, 1u);
    EXPECT_EQ(cli.segments, 0u);
    EXPECT_FALSE(cli.no_subtitles || cli.no_data || cli.no_extra_video);
    EXPECT_FALSE(cli.verbose);
}

// One row of the table below. The arguments leave out the input, which the loop adds. The function
// changes only the fields the options should touch; as the whole record is compared, an option
// that also altered some other field would fail its row.
struct AcceptedCase {
    std::vector<std::string> args;
    std::function<void(Cli&)> expect;  // turns the defaults into the expected record
};

TEST(ParseCommandLine, reads_each_option_into_its_field_and_nothing_else)
{
    const std::vector<AcceptedCase> cases = {
        {{"-o", "out.mkv"}, [](Cli& c) { c.output = "out.mkv"; }},
        {{"--output", "o.mp4"}, [](Cli& c) { c.output = "o.mp4"; }},
        {{"--codec", "AV1"}, [](Cli& c) { c.codec = "AV1"; }},
        {{"--crf", "30"}, [](Cli& c) { c.crf = 30; }},
        // Decimal only: a leading zero does not switch to octal.
        {{"--crf", "010"}, [](Cli& c) { c.crf = 10; }},
        {{"--crf", "4294967295"}, [](Cli& c) { c.crf = 4294967295u; }},
        {{"--strength", "0.3"},
         [](Cli& c) {
             // strength_given has to be expected next to the value in each row that passes
             // --strength. The row that types 0.15 depends on it, because there the value equals
             // the default and the flag is the only difference.
             c.strength = 0.3f;
             c.strength_given = true;
         }},
        // A negative number is a value, not an option name.
        {{"--strength", "-0.5"},
         [](Cli& c) {
             c.strength = -0.5f;
             c.strength_given = true;
         }},
        {{"--strength=-2"},
         [](Cli& c) {
             // The "=" form carries name and value in one argument, so this row is a single word
             // where the one before has two.
             c.strength = -2.0f;
             c.strength_given = true;
         }},
        // Just above the midpoint between 1 and the next float: rounding
        // through long double would land on the midpoint and round to 1.
        {{"--strength", "1.0000000596046447753906250000000001"},
         [](Cli& c) {
             // This is 1 + 2^-23, the first float above 1. The midpoint is 1 + 2^-24 =
             // 1.000000059604644775390625, and the text exceeds it by 1e-34, so correct rounding
             // goes up. A value sitting exactly on the midpoint would go to the even neighbour,
             // which is 1.
             c.strength = 0x1.000002p+0f;
             c.strength_given = true;
         }},
        // Typing the default text still counts as given.
        {{"--strength", "0.15"}, [](Cli& c) { c.strength_given = true; }},
        {{"--threshold-ratio", "1.5e0"}, [](Cli& c) { c.threshold_ratio = 1.5f; }},
        {{"--dravel", "side.dravel"}, [](Cli& c) { c.dravel = "side.dravel"; }},
        // An 8-bit field holds the number 7, not the character '7'.
        {{"--dravel-mode", "7"}, [](Cli& c) { c.dravel_mode = 7; }},
        {{"--dravel-mode", "255"}, [](Cli& c) { c.dravel_mode = 255; }},
        {{"--keyint", "2"}, [](Cli& c) { c.keyint = 2.0f; }},
        {{"--pass1-only"}, [](Cli& c) { c.pass1_only = true; }},
        {{"--adaptive"}, [](Cli& c) { c.adaptive = true; }},
        {{"--adaptive-range", "0.5"}, [](Cli& c) { c.adaptive_range = 0.5f; }},
        {{"--temporal"}, [](Cli& c) { c.temporal = true; }},
        {{"--auto-tune"}, [](Cli& c) { c.auto_tune = true; }},
        {{"--balanced"}, [](Cli& c) { c.balanced = true; }},
        {{"--block-size", "4"}, [](Cli& c) { c.block_size = 4; }},
        {{"--block-size", "65535"}, [](Cli& c) { c.block_size = 65535; }},
        {{"--interlaced"}, [](Cli& c) { c.interlaced = true; }},
        {{"--interlace-type", "DECAY"}, [](Cli& c) { c.interlace_type = "DECAY"; }},
        {{"--epsilon", "2.5"}, [](Cli& c) { c.epsilon = 2.5f; }},
        {{"--kmax", "0"}, [](Cli& c) { c.kmax = 0; }},
        {{"--threads", "2"}, [](Cli& c) { c.threads = 2; }},
        {{"--threads", "4294967295"}, [](Cli& c) { c.threads = 4294967295u; }},
        {{"--jobs", "3"}, [](Cli& c) { c.jobs = 3; }},
        {{"--segments", "40"}, [](Cli& c) { c.segments = 40; }},
        {{"--measure", "psnr"}, [](Cli& c) { c.measure = "psnr"; }},
        {{"--measure=ssim"}, [](Cli& c) { c.measure = "ssim"; }},
        {{"--target", "psnr=41"}, [](Cli& c) { c.target = "psnr=41"; }},
        {{"--target=psnr=42", "--min-crf", "18", "--max-crf", "30.5"},
         [](Cli& c) {
             // The target text is stored unparsed, metric name included. Both limits accept
             // fractions, unlike --crf, which refuses 1.5 in the table of bad lines.
             c.target = "psnr=42";
             c.min_crf = 18.0f;
             c.max_crf = 30.5f;
         }},
        {{"--target", "ssim=0.97", "--codec", "av1", "--max-crf", "63"},
         [](Cli& c) {
             // The allowed CRF range depends on the codec: 63 passes here because of av1, while
             // the table of bad lines has 52 refused under the default h264.
             c.target = "ssim=0.97";
             c.codec = "av1";
             c.max_crf = 63.0f;
         }},
        {{"--no-subtitles"}, [](Cli& c) { c.no_subtitles = true; }},
        {{"--no-data"}, [](Cli& c) { c.no_data = true; }},
        {{"--no-extra-video"}, [](Cli& c) { c.no_extra_video = true; }},
        {{"--verbose"}, [](Cli& c) { c.verbose = true; }},
    };
    for (const auto& test : cases) {
        std::vector<std::string> args = test.args;
        // The input goes in front, so each row's options end the command line. The opposite order
        // has a test of its own below.
        args.insert(args.begin(), "in.mp4");
        // Built afresh for every row, so that one row's changes cannot leak into the next
        // expectation.
        Cli expected{.input = "in.mp4"};
        test.expect(expected);
        EXPECT_EQ(parsed_cli(args), expected) << joined(args);
    }
}

TEST(ParseCommandLine, options_may_precede_the_input)
{
    // Works only if the parser knows which options take a value: 28 must go to --crf, while
    // --interlaced must not swallow clip.mkv as its own.
    const Cli cli = parsed_cli({"--crf", "28", "--interlaced", "clip.mkv"});
    EXPECT_EQ(cli.input, "clip.mkv");
    EXPECT_EQ(cli.crf, 28u);
    EXPECT_TRUE(cli.interlaced);
}

// Apart from the first row, which has no arguments at all, each row starts with a valid input, so
// the refusal has to come from what follows it. The pair --pass1-only and --measure appears in
// both orders because the exclusion must not depend on which one is read first.
TEST(ParseCommandLine, refuses_bad_command_lines_with_a_message_and_usage_on_the_error_stream)
{
    struct RefusedCase {
        std::vector<std::string> args;
        std::string mentions;  // the parser names the offending option or word
    };
    // Several rows sit just past a limit whose last good value is accepted above: 4294967296
    // against 4294967295 for --crf, 300 against 255 for --dravel-mode, 70000 against 65535 for
    // --block-size. For --epsilon, 1e39 is a well-formed number but exceeds the largest float,
    // about 3.4e38. --jobs refuses 0, although 0 is the default of --threads and --segments. A
    // bare -o is reported under its long name, --output.
    const std::vector<RefusedCase> cases = {
        {{}, "INPUT"},
        {{"in.mp4", "--bogus"}, "--bogus"},
        {{"in.mp4", "-x"}, "-x"},
        {{"in.mp4", "second.mp4"}, "second.mp4"},
        {{"in.mp4", "--crf"}, "--crf"},
        {{"in.mp4", "--crf", "-1"}, "--crf"},
        {{"in.mp4", "--crf=-1"}, "--crf"},
        {{"in.mp4", "--crf", "abc"}, "--crf"},
        {{"in.mp4", "--crf", "0x10"}, "--crf"},
        {{"in.mp4", "--crf", "1.5"}, "--crf"},
        {{"in.mp4", "--crf", " 5"}, "--crf"},
        {{"in.mp4", "--crf", ""}, "--crf"},
        {{"in.mp4", "--crf", "4294967296"}, "--crf"},
        {{"in.mp4", "--kmax", "-300"}, "--kmax"},
        {{"in.mp4", "--threads", "-1"}, "--threads"},
        {{"in.mp4", "--threads", "auto"}, "--threads"},
        {{"in.mp4", "--jobs", "0"}, "--jobs: '0' is less than 1"},
        {{"in.mp4", "--segments", "-2"}, "--segments"},
        {{"in.mp4", "--dravel-mode", "300"}, "--dravel-mode"},
        {{"in.mp4", "--dravel-mode", "-1"}, "--dravel-mode"},
        {{"in.mp4", "--block-size", "70000"}, "--block-size"},
        {{"in.mp4", "--strength", "abc"}, "--strength"},
        {{"in.mp4", "--strength", "0.5x"}, "--strength"},
        {{"in.mp4", "--strength", ""}, "--strength"},
        {{"in.mp4", "--epsilon", "1e39"}, "--epsilon"},
        {{"in.mp4", "--keyint", "2,5"}, "--keyint"},
        {{"in.mp4", "-o"}, "--output"},
        {{"in.mp4", "--measure", "PSNR"},
         "--measure: 'PSNR' is not a metric: psnr, ssim, vmaf or vmaf-neg"},
        {{"in.mp4", "--measure", "ms-ssim"}, "--measure: 'ms-ssim' is not a metric"},
        {{"in.mp4", "--measure"}, "--measure"},
        {{"in.mp4", "--pass1-only", "--measure", "psnr"}, "--pass1-only excludes --measure"},
        {{"in.mp4", "--measure", "ssim", "--pass1-only"}, "excludes"},
        {{"in.mp4", "--target", "psnr"}, "--target: 'psnr' is not METRIC=VALUE"},
        {{"in.mp4", "--target", "ssim=2"}, "--target: SSIM-Y 2 is out of its range"},
        {{"in.mp4", "--target", "psnr=40", "--crf", "20"}, "excludes"},
        {{"in.mp4", "--target", "psnr=40", "--pass1-only"}, "excludes"},
        {{"in.mp4", "--min-crf", "20"}, "--min-crf requires --target"},
        {{"in.mp4", "--target", "psnr=40", "--max-crf", "52"},
         "--max-crf: 52 is outside libx264's CRF range, 0 to 51"},
        {{"in.mp4", "--target", "psnr=40", "--min-crf", "-2"}, "--min-crf"},
        {{"in.mp4", "--target", "psnr=40", "--min-crf", "30", "--max-crf", "20"},
         "--min-crf: is above --max-crf"},
    };
    for (const auto& test : cases) {
        const ExitRequest request = exit_request(test.args);
        // Adds the arguments and the parser's message to every failure in the rest of this
        // iteration. It comes after exit_request because it quotes the error text, so a failure
        // raised inside that helper does not carry it.
        SCOPED_TRACE(joined(test.args) + "\n" + request.err_text);
        // Status 2 marks a wrong command line; the program tests expect 1 when the line is valid
        // but the files are not usable.
        EXPECT_EQ(request.exit_code, 2);
        EXPECT_EQ(request.out_text, "");
        EXPECT_NE(request.err_text.find(test.mentions), std::string::npos);
        EXPECT_NE(request.err_text.find("Usage: vantor-convert"), std::string::npos);
    }
}

TEST(ParseCommandLine, measure_takes_vmaf_only_from_a_build_with_libvmaf)
{
    for (const std::string name : {"vmaf", "vmaf-neg"}) {
        // Kept as the raw variant instead of going through a helper, since either alternative can
        // be the right one depending on the build.
        const auto parsed = parse_command_line({"in.mp4", "--measure", name});
        // Asking for Metric::vmaf decides both names: vmaf-neg is expected to be available exactly
        // when vmaf is.
        if (metrics::metric_available(metrics::Metric::vmaf)) {
            ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << name;
            EXPECT_EQ(std::get<Cli>(parsed).measure, name);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ExitRequest>(parsed)) << name;
        const ExitRequest& request = std::get<ExitRequest>(parsed);
        EXPECT_EQ(request.exit_code, 2);
        // The reason comes from the same function the metrics code exposes, so rewording it there
        // does not break this test; only the option prefix is fixed here.
        EXPECT_NE(request.err_text.find("--measure: " + metrics::vmaf_unavailable_text()),
                  std::string::npos)
            << request.err_text;
    }
}

TEST(ParseCommandLine, a_vmaf_target_needs_a_build_with_libvmaf_and_psnr_never_does)
{
    // The values lie inside the range of the metric, so a missing libvmaf is the only reason for
    // which these lines may be refused.
    for (const std::string target : {"vmaf=93", "vmaf-neg=90"}) {
        const auto parsed = parse_command_line({"in.mp4", "--target", target});
        if (metrics::metric_available(metrics::Metric::vmaf)) {
            ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << target;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ExitRequest>(parsed)) << target;
        EXPECT_NE(std::get<ExitRequest>(parsed).err_text.find("--target: " +
                                                              metrics::vmaf_unavailable_text()),
                  std::string::npos);
    }
    // Stands outside the loop and the availability check because it must hold in both kinds of
    // build.
    EXPECT_TRUE(std::holds_alternative<Cli>(parse_command_line({"in.mp4", "--target", "psnr=40"})));
}

TEST(ParseCommandLine, version_lists_the_metrics_of_this_build)
{
    const std::string text = exit_request({"--version"}).out_text;
    // The library version is dereferenced only in the branch where VMAF is available, as the
    // conditional operator evaluates just the operand it selects.
    const std::string vmaf_line =
        metrics::metric_available(metrics::Metric::vmaf)
            ? "  vmaf         libvmaf " + *metrics::vmaf_library_version() + ", model vmaf_v0.6.1\n"
            : "  vmaf         not in this build (built without libvmaf)\n";
    // Searched as one piece, so the order of the three metrics, their column spacing and the
    // absence of lines between them are all checked. The leading newline makes the heading start
    // its line.
    EXPECT_NE(
        text.find("\nMetrics\n  psnr         built in\n  ssim         built in\n" + vmaf_line),
        std::string::npos)
        << text;
}

TEST(ParseCommandLine, version_goes_to_standard_output_with_exit_zero)
{
    for (const std::string flag : {"-V", "--version"}) {
        const ExitRequest request = exit_request({flag});
        EXPECT_EQ(request.exit_code, 0) << flag;
        // The first line stays "NAME VERSION" for whatever reads it; the
        // libraries follow, with both encoders the program offers.
        EXPECT_EQ(request.out_text.rfind("vantor-convert 0.5.0\nFFmpeg ", 0), 0u)
            << request.out_text;
        EXPECT_NE(request.out_text.find("\n  libx264 "), std::string::npos) << request.out_text;
        EXPECT_NE(request.out_text.find("\n  libaom-av1 "), std::string::npos) << request.out_text;
        EXPECT_EQ(request.err_text, "") << flag;
    }
}

TEST(ParseCommandLine, help_goes_to_standard_output_with_exit_zero_even_without_input)
{
    for (const std::string flag : {"-h", "--help"}) {
        const ExitRequest request = exit_request({flag});
        EXPECT_EQ(request.exit_code, 0) << flag;
        EXPECT_EQ(request.err_text, "") << flag;
        // A prefix check again: the description must be the first thing printed, ahead of any
        // usage line.
        EXPECT_EQ(
            request.out_text.rfind(
                "Dravel-guided video re-encoder \u2014 commutator norm driven bit allocation\n", 0),
            0u)
            << request.out_text;
    }
}

// Walks through the help text with a cursor that only moves forward. An entry printed too early
// lies behind the cursor and is not found, so one pass checks presence and order together.
TEST(ParseCommandLine, help_lists_every_option_with_value_name_default_text_and_help_in_order)
{
    const std::string help = exit_request({"--help"}).out_text;
    // Each entry: the option with its value name and textual default, then
    // the start of its help text. Defaults appear exactly as written ("1.0",
    // not a re-formatted float).
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"INPUT", "Input video file (MP4/MKV/WebM)"},
        {"-o,--output OUTPUT", "Output video file"},
        {"--codec CODEC=h264", "Video codec: h264 or av1"},
        {"--crf CRF=0",
         "Quality (CRF): lower = better quality, bigger file. Default: 23 for h264, 35 for av1. "
         "Set 0 for codec default"},
        {"--strength STRENGTH=0.15", "Dravel QP control strength (0.0 = off, 1.0 = maximum)"},
        {"--threshold-ratio THRESHOLD_RATIO=1.0", "Skip threshold ratio for .dravel bitmask"},
        {"--dravel DRAVEL", "Write .dravel sidecar file"},
        {"--dravel-mode DRAVEL_MODE=0",
         "Dravel compression mode: 0=bitmask(default), 1=uint8-log, 2=float16, 3=GOP"},
        {"--keyint KEYINT=0", "Keyframe interval in seconds (HLS: 2). 0 = codec default"},
        {"--pass1-only", "Only generate Dravel, skip re-encoding"},
        {"--adaptive", "Adaptive Dravel strength: per-block strength derived from d-value."},
        {"--adaptive-range ADAPTIVE_RANGE=0.67",
         "0.0 = same as fixed, 0.5 = mild, 1.0 = max spread. E.g., strength=0.3, range=0.5 \u2192 "
         "per-block "
         "0.15..0.45"},
        {"--temporal",
         "Temporal adaptation: per-frame strength scaling based on motion intensity."},
        {"--auto-tune", "Implies --adaptive and --temporal"},
        {"--balanced",
         "Balanced offsets: square-root scale of d, weaker where most of the frame changes"},
        {"--block-size BLOCK_SIZE=8", "Dravel block size: 4 or 8."},
        {"--interlaced", "Enable interlaced Dravel scan: computes only half the blocks per frame"},
        {"--interlace-type INTERLACE_TYPE=v2",
         "Interlaced type: v2=spatial interpolation (default)"},
        {"--epsilon EPSILON=0.0", "Algorithm 1 commutator-norm-driven GOP control."},
        {"--kmax KMAX=300", "Hard GOP cap in frames (Algorithm 1 kmax)."},
        {"--threads THREADS=0", "Encoder threads for h264 and av1. 0 = automatic (one per core)."},
        {"--no-subtitles",
         "Leave the input's subtitle streams out. By default they are copied, or converted"},
        {"--no-data",
         "Leave the input's data streams (timecode, telemetry such as GoPro GPS) out."},
        {"--no-extra-video", "only the main video is re-encoded. Cover art stays"},
        {"--jobs JOBS=1", "Split the video at key frames and run N segments at a time"},
        {"--segments SEGMENTS=0", "Number of segments to split the video into"},
        {"--measure METRIC",
         "Measure the output's quality against the input once it is written and add it to "
         "the result report (the mean and the worst second): psnr (PSNR of luma, dB), ssim "
         "(SSIM of luma), vmaf (VMAF, model v0.6.1) or vmaf-neg (VMAF NEG, model v0.6.1neg)."},
        {"--target METRIC=VALUE", "Name the quality instead of a CRF"},
        {"--min-crf MIN_CRF", "Lowest CRF --target may choose. Default: 0"},
        {"--max-crf MAX_CRF", "Highest CRF --target may choose."},
        {"--verbose", "Show FFmpeg's information lines (encoder settings and statistics)."},
    };
    std::size_t from = 0;
    for (const auto& [option, text] : entries) {
        // The value name keeps similar options apart: "--dravel DRAVEL" does not match
        // "--dravel-mode DRAVEL_MODE=0". A flag has no such guard, but if --adaptive were found
        // inside --adaptive-range, the search for its help text would still have to succeed.
        const std::size_t at = help.find(option, from);
        // Stops the test at the first missing entry, because the position would be npos and of no
        // use as a starting point for the searches that follow.
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << option << "\n" << help;
        const std::size_t text_at = help.find(text, at);
        ASSERT_NE(text_at, std::string::npos) << "help text of " << option << "\n" << help;
        // Moving past the matched text also skips option names quoted in it, such as --adaptive
        // and --temporal in the entry for --auto-tune.
        from = text_at + text.size();
    }
}

}  // namespace
}  // namespace vantor::cli
