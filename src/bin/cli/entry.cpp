#include "bin/cli/entry.hpp"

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
#include "bin/cli/program_shell.hpp"
#include "bin/cli/program_version.hpp"
#include "common/console.hpp"
#include "pipeline/run/driver.hpp"
#include "pipeline/segments/segmented_run.hpp"

namespace vantor::cli {
namespace {

int run_program(int argc, char** argv)
{
    auto parsed = parse_command_line(arguments_after_program(argc, argv));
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
    // A target is searched segment by segment, so it always runs in segments.
    const bool by_target = settings.target.has_value();
    const bool in_segments = cli.jobs > 1 || cli.segments > 0 || by_target;
    const Status status =
        in_segments
            ? pipeline::run_segmented(
                  pipeline::SegmentedRunRequest{
                      .settings = settings,
                      .jobs = cli.jobs,
                      .segments = cli.segments > 0 ? cli.segments : cli.jobs,
                      // Segments the user did not count are kept long enough to be cheap.
                      .minimum_segment_seconds =
                          cli.segments > 0 || settings.pass1_only || by_target
                              ? 0
                              : pipeline::kJobsMinimumSegmentSeconds,
                      .seconds_per_segment =
                          cli.segments == 0 && by_target ? pipeline::kTargetSegmentSeconds : 0,
                      .program_version = program_version,
                  },
                  progress)
            : pipeline::run(settings, progress);
    if (status.ok())
        return 0;
    // A bar interrupted by the failure stays as drawn; the report goes below it.
    progress.end_line();
    console::write(format_error_report(status.error()));
    return 1;
}

}  // namespace

int main_entry(int argc, char** argv) { return run_guarded(run_program, argc, argv); }

}  // namespace vantor::cli
