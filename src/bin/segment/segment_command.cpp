/*
 * Reads a step's name, its work folder and its arguments, runs that one step of a segmented
 * conversion and turns the outcome into an exit status. Planning hands the raw arguments and the
 * folder they were given in to the plan; a later step loads that plan and derives the conversion
 * settings again from the two, so the steps meet through the work folder and not in memory. The
 * form of a step's arguments is checked before the plan is read, the segment's number against the
 * plan once it is loaded. Reports go to standard error, while help, version and the segment count
 * go to standard output.
 */
#include "bin/segment/segment_command.hpp"

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

extern "C" {
#include <libavutil/log.h>
}

#include "bin/cli/cli_options.hpp"
#include "bin/cli/console_progress.hpp"
#include "bin/cli/derive_settings.hpp"
#include "bin/cli/error_report.hpp"
#include "bin/cli/library_versions.hpp"
#include "bin/cli/program_shell.hpp"
#include "bin/cli/program_version.hpp"
#include "common/console.hpp"
#include "pipeline/run/stream_summary.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/segment_steps.hpp"
#include "pipeline/segments/segmented_run.hpp"
#include "video/encoder/codec_table.hpp"

namespace vantor::cli {

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Must end in a newline: usage_error puts its closing sentence straight after it, and the help
// joins help_text to it with one more newline as the blank line between them.
const char* const usage_text =
    "Usage: vantor-segment plan WORKDIR INPUT [-o OUTPUT] [--segments K] [CONVERT OPTIONS]\n"
    "       vantor-segment analyse WORKDIR --segment I\n"
    "       vantor-segment reduce WORKDIR\n"
    "       vantor-segment encode WORKDIR --segment I\n"
    "       vantor-segment join WORKDIR\n";

const char* const help_text =
    "A conversion in segments, one step at a time, for a batch system such as Slurm.\n"
    "Every step may run on another machine that shares WORKDIR, INPUT and OUTPUT.\n"
    "\n"
    "  plan     checks the command line (vantor-convert's INPUT and options, and\n"
    "           --segments K, default 1), splits the input at key frames into about\n"
    "           K segments of equal length, writes the plan to WORKDIR and prints the\n"
    "           number of segments; run again with the same command, it only prints it\n"
    "  analyse  Pass 1 of segment I\n"
    "  reduce   the statistics of the whole run from every segment's Pass 1, and the\n"
    "           sidecar\n"
    "  encode   Pass 2 of segment I\n"
    "  join     the output from every segment's video and the input's other streams\n"
    "\n"
    "A step that finished earlier is not done again. Exit status: 0 done, 1 failed,\n"
    "2 usage error. WORKDIR may hold other files (a batch system's logs).\n"
    "\n"
    "Options:\n"
    "  -h,--help      show this help and exit\n"
    "  -V,--version   show the version and exit\n";

// Builds message, usage and hint as one string for a single console write, and returns the status
// so that a caller can report and leave in one return statement.
int usage_error(const std::string& message)
{
    console::write(
        fmt::format("vantor-segment: {}\n{}Run vantor-segment --help for more information.\n",
                    message, usage_text));
    return kUsage;
}

// Prints the error with its causes, so a caller with something to add wraps the error before
// passing it here.
int failure(const Error& error)
{
    console::write(format_error_report(error));
    return kFailed;
}

// True when the text before the first colon has the form of a URL scheme: at least two characters,
// a letter first, then letters, digits, '+', '.' or '-'. "file:a.mp4" has its colon at 4 and
// passes; "a:b.mp4" (colon at 1), "12:30.mp4" (a digit first) and "./x:y.mp4" (a dot first) do
// not, and count as plain file names.
bool has_scheme(const std::string& path)
{
    const auto colon = path.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = path[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

// `path` read against `directory`; names with a scheme ("file:a.mp4") are
// FFmpeg's and stay as given.
std::string against(const std::string& directory, const std::string& path)
{
    // Empty and absolute paths also stay as given. With the directory "/data", "in/a.mp4" becomes
    // "/data/in/a.mp4"; the join is textual, so the file need not exist.
    if (path.empty() || path.front() == '/' || has_scheme(path))
        return path;
    return (std::filesystem::path(directory) / path).string();
}

// The conversion the plan's command line describes, every path read against
// the folder it was given in.
std::variant<pipeline::ConvertSettings, ExitRequest>
settings_of(const std::vector<std::string>& arguments, const std::string& directory)
{
    auto parsed = parse_command_line(arguments);
    if (auto* request = std::get_if<ExitRequest>(&parsed))
        return std::move(*request);
    // Only the Cli alternative is left once the ExitRequest has been returned. It is taken out as
    // a separate object because the lines below rewrite its paths.
    Cli cli = std::get<Cli>(std::move(parsed));
    cli.input = against(directory, cli.input);
    if (cli.output)
        cli.output = against(directory, *cli.output);
    if (cli.dravel)
        cli.dravel = against(directory, *cli.dravel);
    if (!cli.temp_dir.empty())
        cli.temp_dir = against(directory, cli.temp_dir);
    // Has to come after the paths are rewritten, so that the settings are derived from the
    // resolved ones.
    return derive_settings(cli);
}

// Uses the error_code form, which reports a failure instead of throwing. If the folder cannot be
// found out, "." stands in, and relative paths then stay relative to wherever the process runs.
std::string current_directory()
{
    std::error_code error;
    const auto path = std::filesystem::current_path(error);
    return error ? std::string(".") : path.string();
}

// Makes the plan, or confirms the one already in the folder, and prints its segment count. The
// arguments are parsed here for an early exit and for the segment count, then again in settings_of
// with the paths resolved.
int plan_command(const pipeline::WorkDir& work, const std::vector<std::string>& arguments)
{
    const std::string directory = current_directory();
    auto parsed = parse_command_line(arguments);
    // Handled before the work folder is looked at, so a command line that only asks for text, or
    // is refused, ends the same way whether or not a plan exists.
    if (auto* request = std::get_if<ExitRequest>(&parsed)) {
        write_standard_output(request->out_text);
        console::write(request->err_text);
        return request->exit_code;
    }
    const std::uint32_t counted = std::get<Cli>(parsed).segments;
    // At least one segment is asked for: a count of 0 becomes 1, and 8 stays 8. The unchanged
    // count is kept as well, since make_plan's request below treats 0 as a case of its own.
    const std::uint32_t wanted = std::max<std::uint32_t>(1, counted);

    auto earlier = pipeline::read_plan(work);
    // Two levels to tell apart: an error means the plan could not be read, while a success without
    // a value means that there is none yet.
    if (!earlier)
        return failure(earlier.error());
    if (earlier->has_value()) {
        const pipeline::Plan& plan = *earlier.value();
        // The folder counts as much as the arguments, since the same "clip.mp4" given from two
        // folders names two files. Arguments are compared as text and in order, so the same
        // options in another order count as another conversion.
        if (plan.arguments != arguments || plan.directory != directory)
            return failure(
                Error(fmt::format("{} holds the plan of another conversion", work.root()),
                      {"Use a new folder for this one, or remove the old folder"}));
        // Loads the plan again, this time with the program version, as the later steps do; an
        // error there ends the command before a count is printed.
        auto checked = pipeline::load_plan(work, program_version);
        if (!checked)
            return failure(checked.error());
        console::line(pipeline::segments_line(checked.value()) + " (planned before)");
        write_standard_output(fmt::format("{}\n", checked->segment_count()));
        return kDone;
    }

    auto settings = settings_of(arguments, directory);
    const auto& convert = std::get<pipeline::ConvertSettings>(settings);
    // Passes on the arguments as typed, not the resolved paths, because a rerun compares them and
    // later steps parse them again. A length per segment is requested only when the settings have
    // a target and the count was 0; otherwise that field is 0 and segments_wanted carries the
    // request.
    auto made = pipeline::make_plan(
        work, pipeline::PlanRequest{.program_version = program_version,
                                    .arguments = arguments,
                                    .directory = directory,
                                    .settings = convert,
                                    .segments_wanted = wanted,
                                    .minimum_segment_seconds = 0,
                                    .seconds_per_segment = convert.target && counted == 0
                                                               ? pipeline::kTargetSegmentSeconds
                                                               : 0});
    if (!made)
        return failure(made.error());
    console::line(pipeline::segments_line(made->plan));
    if (!made->not_carried.empty())
        console::line(pipeline::not_carried_over_line(made->not_carried));
    write_standard_output(fmt::format("{}\n", made->plan.segment_count()));
    return kDone;
}

// Accepts decimal digits only, and the whole text must be used up. "7" gives 7; "", "-1", "+3" and
// "7x" give nothing, and neither does 4294967296, which does not fit in 32 bits.
std::optional<std::uint32_t> segment_number(const std::string& text)
{
    std::uint32_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Runs one of the four steps that need a plan. The caller has already checked the step's name, so
// the code below tests for three names and takes the remaining one as join.
int step_command(const std::string& step, const pipeline::WorkDir& work,
                 const std::vector<std::string>& rest)
{
    const bool per_segment = step == "analyse" || step == "encode";
    std::optional<std::uint32_t> segment;
    if (per_segment) {
        // Takes "--segment 3" as two arguments or "--segment=3" as one; 10 is the length of
        // "--segment=", so the second form leaves "3". Extra arguments fit neither form and end as
        // a usage error.
        if (rest.size() == 2 && rest[0] == "--segment")
            segment = segment_number(rest[1]);
        else if (rest.size() == 1 && rest[0].rfind("--segment=", 0) == 0)
            segment = segment_number(rest[0].substr(10));
        else
            return usage_error(fmt::format("{} needs --segment I", step));
        if (!segment)
            return usage_error("--segment needs a whole number from 0");
    } else if (!rest.empty()) {
        return usage_error(fmt::format("{} takes no further arguments", step));
    }

    auto plan = pipeline::load_plan(work, program_version);
    if (!plan)
        return failure(plan.error());
    // Resolves paths against the folder stored in the plan, not the current one, so a step may be
    // started from a different folder than the plan was.
    auto settings = settings_of(plan->arguments, plan->directory);
    // The command line comes from the plan and not from this call, so a refusal counts as a failed
    // step (1) and not as a usage error (2).
    if (std::holds_alternative<ExitRequest>(settings))
        return failure(Error(fmt::format(
            "The plan in {} holds a command line this version does not take", work.root())));
    const auto& convert = std::get<pipeline::ConvertSettings>(settings);
    // Segments count from 0: a plan of 4 takes 0 to 3, and 4 is refused. This has to wait for the
    // plan, which alone knows the count.
    if (segment && *segment >= plan->segment_count())
        return usage_error(fmt::format("segment {} is not in the plan: it has segments 0 to {}",
                                       *segment, plan->segment_count() - 1));

    ConsoleProgress progress;
    const auto print = [](const std::string& line) { console::line(line); };
    // Result has no default constructor, so it needs a starting value; whichever branch runs
    // replaces it.
    Result<pipeline::StepOutcome> outcome = pipeline::StepOutcome::done;
    std::string what = step;
    if (step == "analyse") {
        // Reading *segment is valid in this branch and in encode's, because a per-segment step
        // without a number has returned above.
        what = fmt::format("Pass 1 of segment {}", *segment);
        progress.begin_pass(1, plan->segments[*segment].packets);
        outcome = pipeline::analyse_step(work, plan.value(), convert, *segment, progress);
    } else if (step == "reduce") {
        what = "The reduce";
        outcome = pipeline::reduce_step(work, plan.value(), convert, print);
    } else if (step == "encode") {
        what = fmt::format("Pass 2 of segment {}", *segment);
        progress.begin_pass(2, plan->segments[*segment].packets);
        outcome = pipeline::encode_step(work, plan.value(), convert, *segment, progress);
    } else {
        what = "The join";
        outcome = pipeline::join_step(work, plan.value(), convert);
    }
    progress.finish_pass();
    if (!outcome) {
        progress.end_line();
        if (segment)
            return failure(outcome.error());
        return failure(outcome.error().wrapped(fmt::format("{} failed", what)));
    }
    // Both outcomes return kDone, so a batch system can submit a finished step again; only the
    // printed line tells them apart.
    console::line(outcome.value() == pipeline::StepOutcome::already_done
                      ? what + ": done before, not run again"
                      : what + ": done");
    return kDone;
}

}  // namespace

// Checks run from the outside in: a step is given, it is known, it has a work folder. Only then is
// the rest of the line handed to the step's own function.
int run_segment_command(const std::vector<std::string>& args)
{
    // Set before anything else so that FFmpeg's messages below warning level stay out of the
    // program's output.
    av_log_set_level(AV_LOG_WARNING);
    if (args.empty())
        return usage_error("a step is required");
    // Help and version are recognised here only as the first argument; after "plan" and its folder
    // they reach parse_command_line instead.
    const std::string& step = args[0];
    if (step == "-h" || step == "--help") {
        write_standard_output(std::string(usage_text) + "\n" + help_text);
        return kDone;
    }
    if (step == "-V" || step == "--version") {
        std::vector<std::string_view> encoders;
        for (const video::CodecFacts& codec : video::codec_table)
            encoders.push_back(codec.encoder_name);
        write_standard_output(
            fmt::format("vantor-segment {}\n{}", program_version, library_versions_text(encoders)));
        return kDone;
    }
    if (step != "plan" && step != "analyse" && step != "reduce" && step != "encode" &&
        step != "join")
        return usage_error(fmt::format("unknown step \"{}\"", step));
    if (args.size() < 2 || args[1].empty())
        return usage_error(fmt::format("{} needs WORKDIR", step));
    // Resolved once against the current folder, so the steps get a work folder that no longer
    // depends on how it was typed.
    const pipeline::WorkDir work(against(current_directory(), args[1]));
    // The size check above guarantees two arguments, so begin() + 2 is at most end(), and rest may
    // be empty.
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (step == "plan") {
        if (rest.empty())
            return usage_error("plan needs INPUT");
        return plan_command(work, rest);
    }
    return step_command(step, work, rest);
}

}  // namespace vantor::cli
