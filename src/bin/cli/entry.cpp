#include "bin/cli/entry.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <variant>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "bin/cli/cli_options.hpp"
#include "bin/cli/console_progress.hpp"
#include "bin/cli/derive_settings.hpp"
#include "bin/cli/error_report.hpp"
#include "common/console.hpp"
#include "pipeline/driver.hpp"

namespace vantor::cli {
namespace {

void write_standard_output(const std::string& text)
{
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int run_program(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    auto parsed = parse_command_line(args);
    if (const auto* request = std::get_if<ExitRequest>(&parsed)) {
        write_standard_output(request->out_text);
        console::write(request->err_text);
        return request->exit_code;
    }

    const Cli& cli = std::get<Cli>(parsed);
    // FFmpeg's information lines (the encoder's settings dump and statistics)
    // drown the program's own; its warnings and errors always show.
    av_log_set_level(cli.verbose ? AV_LOG_INFO : AV_LOG_WARNING);
    const pipeline::ConvertSettings settings = derive_settings(cli);
    ConsoleProgress progress;
    const Status status = pipeline::run(settings, progress);
    if (status.ok())
        return 0;
    // A bar interrupted by the failure stays as drawn; the report goes below it.
    progress.end_line();
    console::write(format_error_report(status.error()));
    return 1;
}

}  // namespace

int main_entry(int argc, char** argv)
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
