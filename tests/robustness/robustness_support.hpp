// What every robustness case checks after running the real vantor-convert on
// a damaged or unusual input: the process ended by itself (no signal, no
// time-out) with status 0 or 1, the input file is byte for byte what it was,
// no sanitizer spoke, nothing went to standard output, and
//   - status 1: the error report ("Error: ..." with its causes) is the last
//     thing on standard error (FFmpeg's own log lines may come before it);
//   - status 0: the sidecar was written and, for a full run, the output holds
//     as many decodable frames as the "Encoded" line claims (an output of
//     zero frames only has to exist).
// A failing case keeps a copy of its input in the build tree so it can be
// rerun by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_probe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::test {

// A tiny clip converts in well under a second; a minute means a hang.
inline constexpr std::chrono::seconds kCaseTimeLimit{60};

// Runs the program as a user would, under the time limit. In the sanitizer
// build the program's leak check skips the leaks of libraries listed in
// lsan_suppressions.txt, quietly, so that its report cannot follow the
// program's own last line.
inline ProcessResult run_program(const std::vector<std::string>& args,
                                 const std::optional<std::filesystem::path>& working_directory = {})
{
    static const bool environment_set = [] {
        const char* existing = std::getenv("LSAN_OPTIONS");
        std::string options =
            existing != nullptr && *existing != '\0' ? std::string(existing) + ":" : "";
        options +=
            "print_suppressions=0:suppressions=" VANTOR_ROBUSTNESS_DIR "/lsan_suppressions.txt";
        return ::setenv("LSAN_OPTIONS", options.c_str(), 1) == 0;
    }();
    EXPECT_TRUE(environment_set);
    return run_cli(args, {.timeout = kCaseTimeLimit, .working_directory = working_directory});
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string last_lines(const std::string& text, std::size_t count)
{
    const std::vector<std::string> lines = split_lines(text);
    std::string out;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// The report block: from the last line that starts with "Error: " to the end
// of standard error, or empty when there is none.
inline std::string error_report_block(const std::string& err)
{
    std::size_t start = err.rfind("\nError: ");
    if (start != std::string::npos)
        return err.substr(start + 1);
    return err.starts_with("Error: ") ? err : std::string();
}

// The block must be a complete report and nothing may follow it: "Error: "
// with a message, then optionally an empty line, "Caused by:" and indented
// cause lines, each line ending in a newline.
inline testing::AssertionResult ends_with_error_report(const std::string& err)
{
    const std::string block = error_report_block(err);
    if (block.empty())
        return testing::AssertionFailure() << "no line starts with \"Error: \"";
    if (!block.ends_with('\n'))
        return testing::AssertionFailure() << "the report does not end with a newline";
    const std::vector<std::string> lines = split_lines(block);
    if (lines[0].size() <= 7)
        return testing::AssertionFailure() << "the report has no message";
    if (lines.size() == 1)
        return testing::AssertionSuccess();
    if (lines.size() < 4 || !lines[1].empty() || lines[2] != "Caused by:")
        return testing::AssertionFailure() << "something other than causes follows the report:\n"
                                           << block;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (!lines[i].starts_with("    "))
            return testing::AssertionFailure() << "line after the causes: \"" << lines[i] << "\"\n"
                                               << block;
    }
    return testing::AssertionSuccess();
}

inline bool has_sanitizer_report(const std::string& err)
{
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos ||
           err.find("SUMMARY: UndefinedBehaviorSanitizer") != std::string::npos;
}

// One run of the program on one input file, kept together for the checks.
struct Case {
    std::string description;  // what was done to the input, for messages
    std::filesystem::path input;
    std::string input_bytes;       // the input as written before the run
    std::filesystem::path output;  // the -o path
    bool pass1_only = false;
    std::vector<std::string> options;  // beyond input, -o and --pass1-only
};

inline std::vector<std::string> case_arguments(const Case& c)
{
    std::vector<std::string> args = {c.input.string(), "-o", c.output.string()};
    if (c.pass1_only)
        args.push_back("--pass1-only");
    args.insert(args.end(), c.options.begin(), c.options.end());
    return args;
}

// Frames named by the last "Encoded N frames" line, or -1.
inline long long encoded_frames(const std::string& err)
{
    const std::string prefix = "Encoded ";
    const std::string suffix = " frames";
    long long frames = -1;
    for (const std::string& line : split_lines(err)) {
        if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
            line.size() <= prefix.size() + suffix.size())
            continue;
        const std::string digits =
            line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos)
            frames = std::stoll(digits);
    }
    return frames;
}

inline testing::AssertionResult clean_outcome(const Case& c, const ProcessResult& r)
{
    const auto fail = [&]() {
        return testing::AssertionFailure()
               << c.description
               << "\n  command: " << fmt::format("{}", fmt::join(case_arguments(c), " "))
               << "\n  exited " << r.exited << " status " << r.exit_code << " signal " << r.signal
               << " timed out " << r.timed_out << "\n  last lines of standard error:\n"
               << last_lines(r.err, 12) << "  ";
    };
    if (r.timed_out)
        return fail() << "the run did not end within the time limit";
    if (!r.exited)
        return fail() << "the run ended by a signal";
    if (r.exit_code != 0 && r.exit_code != 1)
        return fail() << "exit status is neither 0 nor 1";
    if (has_sanitizer_report(r.err))
        return fail() << "a sanitizer reported a fault";
    std::string now;
    try {
        now = read_file(c.input);
    } catch (const std::exception& e) {
        return fail() << "the input cannot be read back: " << e.what();
    }
    if (now != c.input_bytes)
        return fail() << "the input file was modified";
    if (!r.out.empty())
        return fail() << "standard output is not empty: " << r.out;

    if (r.exit_code == 1) {
        if (testing::AssertionResult report = ends_with_error_report(r.err); !report)
            return fail() << report.message();
        return testing::AssertionSuccess();
    }
    if (r.err.find("\nWritten: ") == std::string::npos)
        return fail() << "a successful run wrote no sidecar line";
    if (c.pass1_only)
        return testing::AssertionSuccess();
    const long long frames = encoded_frames(r.err);
    if (frames < 0)
        return fail() << "a successful full run printed no \"Encoded\" line";
    // An input without a single decodable frame is still a complete run, but
    // what a muxer makes of a stream without packets is its own affair.
    if (frames == 0)
        return std::filesystem::exists(c.output) ? testing::AssertionSuccess()
                                                 : fail() << "a successful run left no output file";
    try {
        const MediaInfo output = probe_media(c.output);
        if (output.decoded_frames != static_cast<std::uint64_t>(frames))
            return fail() << "the output decodes to " << output.decoded_frames << " frames, but "
                          << frames << " were encoded";
    } catch (const std::exception& e) {
        return fail() << "the output of a successful run cannot be read: " << e.what();
    }
    return testing::AssertionSuccess();
}

// Keeps a failing input where a developer can find it after the test's
// temporary directory is gone.
inline std::filesystem::path keep_failing_input(const Case& c, const std::string& name)
{
    const std::filesystem::path folder = media_dir().parent_path() / "robustness-failures";
    std::filesystem::create_directories(folder);
    const std::filesystem::path kept = folder / name;
    write_file(kept, c.input_bytes);
    return kept;
}

struct CheckedRun {
    testing::AssertionResult checked;
    int exit_code;
};

// Runs the case and checks it; on failure the input is kept as `keep_as`.
inline CheckedRun run_and_check(const Case& c, const std::string& keep_as)
{
    write_file(c.input, c.input_bytes);
    const ProcessResult r = run_program(case_arguments(c));
    testing::AssertionResult checked = clean_outcome(c, r);
    if (!checked)
        checked << "\n  input kept as " << keep_failing_input(c, keep_as).string();
    return {checked, r.exit_code};
}

// Where the first packet of the clip's video stream lies in the file.
struct PacketSpan {
    std::int64_t pos = 0;
    std::int64_t size = 0;
};

inline PacketSpan first_video_packet(const std::filesystem::path& clip)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, clip.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + clip.string());
    av::InputFormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        throw std::runtime_error("no stream info in " + clip.string());
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    av::PacketPtr packet = av::make_packet();
    while (video >= 0 && av_read_frame(input.get(), packet.get()) >= 0) {
        const PacketSpan span{packet->pos, packet->size};
        const bool found = packet->stream_index == video && packet->pos >= 0;
        av_packet_unref(packet.get());
        if (found)
            return span;
    }
    throw std::runtime_error("no video packet with a file position in " + clip.string());
}

}  // namespace vantor::test
