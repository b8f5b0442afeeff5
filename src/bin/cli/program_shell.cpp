/*
 * Wraps a program's own work in shared command-line handling. The conventions are set on the
 * parser before it runs; parsing then either returns nothing, and the program goes on, or returns
 * an ExitRequest with the texts and status to finish with. The guard encloses the whole run and
 * turns escaped exceptions into status 1.
 */
#include "bin/cli/program_shell.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bin/cli/error_report.hpp"
#include "bin/cli/library_versions.hpp"
#include "common/console.hpp"
#include "common/error.hpp"

namespace vantor::cli {

// The version callback runs later, during parsing, so it captures its own copies of the names
// instead of views into the caller's data.
void apply_parser_conventions(CLI::App& app, std::string_view program_name,
                              std::string_view version,
                              std::span<const std::string_view> encoder_names, bool list_metrics)
{
    // Looked up only when asked for; the parser ends the text with a newline.
    app.set_version_flag("-V,--version", [first_line = fmt::format("{} {}", program_name, version),
                                          encoders = std::vector<std::string>(encoder_names.begin(),
                                                                              encoder_names.end()),
                                          list_metrics] {
        const std::vector<std::string_view> names(encoders.begin(), encoders.end());
        std::string text = fmt::format("{}\n{}", first_line, library_versions_text(names));
        if (list_metrics)
            text += metrics_text();
        // Both text builders end with a newline, so exactly that character is dropped here and the
        // parser's own newline does not leave a blank line.
        text.pop_back();
        return text;
    });
    auto formatter = std::make_shared<CLI::Formatter>();
    app.formatter(formatter);
    app.failure_message(
        [formatter](const CLI::App* parser, const CLI::Error& error) -> std::string {
            return fmt::format("{}\n{}Run with --help for more information.\n", error.what(),
                               formatter->make_usage(parser, parser->get_name()));
        });
}

std::optional<ExitRequest> parse_arguments(CLI::App& app, const std::vector<std::string>& args)
{
    // CLI11 consumes its argument vector from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 also reports help and version requests by throwing, so this catch handles normal
    // endings as well as usage errors.
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // exit() writes the message to one of the two streams and returns CLI11's own code; every
        // nonzero code is folded into 2.
        const bool finished =
            app.exit(error, out, err) == static_cast<int>(CLI::ExitCodes::Success);
        return ExitRequest{finished ? 0 : 2, out.str(), err.str()};
    }
    return std::nullopt;
}

std::vector<std::string> arguments_after_program(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

void write_standard_output(const std::string& text)
{
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// bad_alloc derives from std::exception, so its handler has to stand first or the general one
// would take it and allocate a report.
int run_guarded(int (*run_program)(int, char**), int argc, char** argv)
{
    try {
        return run_program(argc, argv);
    } catch (const std::bad_alloc&) {
        // Formatting a report could need the memory that just ran out.
        console::write("Error: Out of memory\n");
    } catch (const std::exception& exception) {
        console::write(format_error_report(Error(exception.what())));
    } catch (...) {
        console::write("Error: Unexpected failure\n");
    }
    return 1;
}

}  // namespace vantor::cli
