// What both programs (vantor-convert and vantor-dravel) do around their own
// work: the command-line parser's shared conventions (version flag, usage
// text on errors) and its exit handling, the argument vector, standard
// output, and the last-resort guard that turns an escaped exception into an
// error report and exit status 1.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace vantor::cli {

// The parser ended the process's work: help or version (exit 0, text for
// standard output) or a usage error (exit 2, text for standard error).
struct ExitRequest {
    int exit_code = 0;
    std::string out_text;
    std::string err_text;
};

// "-V,--version" printing "{program} {version}" and then the FFmpeg libraries
// and the named encoders' libraries the process runs with (and, with
// `list_metrics`, the quality metrics of this build); usage errors followed
// by the usage line and "Run with --help for more information.".
void apply_parser_conventions(CLI::App& app, std::string_view program_name,
                              std::string_view version,
                              std::span<const std::string_view> encoder_names,
                              bool list_metrics = false);

// Parses `args` (those after the program name); an ExitRequest when the parser
// finished the work itself (help, version or a usage error).
std::optional<ExitRequest> parse_arguments(CLI::App& app, const std::vector<std::string>& args);

// argv[1..argc) as strings.
std::vector<std::string> arguments_after_program(int argc, char** argv);

// Writes `text` to standard output in one piece and flushes; nothing when empty.
void write_standard_output(const std::string& text);

// Runs `run_program(argc, argv)`; an exception that escapes it is reported on
// standard error and gives exit status 1.
int run_guarded(int (*run_program)(int, char**), int argc, char** argv);

}  // namespace vantor::cli
