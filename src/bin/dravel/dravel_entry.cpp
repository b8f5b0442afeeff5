/*
 * Carries one dravel subcommand from the raw arguments to an exit status. run_program passes the
 * arguments to the parser, then either obeys the ExitRequest it gets back or dispatches the
 * Command to its run function. The run functions each begin by reading the sidecar and return the
 * text to show, or an Error, instead of printing it. Printing and the choice of exit status stay
 * in run_program.
 */
#include "bin/dravel/dravel_entry.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/cli/error_report.hpp"
#include "bin/cli/program_shell.hpp"
#include "bin/dravel/contact_sheet.hpp"
#include "bin/dravel/dravel_options.hpp"
#include "bin/dravel/heat_overlay.hpp"
#include "bin/dravel/png_file.hpp"
#include "bin/dravel/sidecar_text.hpp"
#include "common/console.hpp"
#include "dravel/format/sidecar_maps.hpp"
#include "dravel/format/sidecar_reader.hpp"

namespace vantor::dravel_cli {
namespace {

Result<std::string> run_info(const InfoCommand& command)
{
    auto contents = dravel::read_sidecar_file(command.sidecar);
    // The Error is moved out and wrapped again, because the reader's Result holds sidecar contents
    // while this function's Result holds a string.
    if (!contents)
        return std::move(contents).error();
    return info_text(command.sidecar, *contents);
}

Result<std::string> run_frames(const FramesCommand& command)
{
    auto contents = dravel::read_sidecar_file(command.sidecar);
    if (!contents)
        return std::move(contents).error();
    return frames_table(*contents, command.format);
}

Result<std::string> run_heatmap(const HeatmapCommand& command)
{
    auto contents = dravel::read_sidecar_file(command.sidecar);
    if (!contents)
        return std::move(contents).error();
    // Maps are chosen before the layout is planned, since plan_sheet needs their number and
    // without a range that number comes from sheet_maps.
    auto maps = sheet_maps(contents->header.map_count, command.range);
    if (!maps)
        return std::move(maps).error();
    auto layout = plan_sheet(contents->header.cols, contents->header.rows,
                             static_cast<std::uint32_t>(maps->size()), command.columns,
                             dravel::holds_values(*contents));
    if (!layout)
        return std::move(layout).error();
    // The picture is written before the legend is built, so a failed write returns its error and
    // no legend.
    VANTOR_TRY(write_png(command.output, draw_sheet(*contents, *maps, *layout)));
    return sheet_legend(command.output, *contents, *maps, *layout);
}

Result<std::string> run_overlay(const OverlayCommand& command)
{
    auto contents = dravel::read_sidecar_file(command.sidecar);
    if (!contents)
        return std::move(contents).error();
    auto result = write_overlay(command.input, *contents, command.output);
    if (!result)
        return std::move(result).error();
    return fmt::format("Overlay: {}, {} frames, {} with a heat layer\n", command.output,
                       result->frames, result->frames_with_map);
}

int run_program(int argc, char** argv)
{
    auto parsed = parse_dravel_command_line(cli::arguments_after_program(argc, argv));
    // Help, version and usage errors all end here. Past this block the variant must hold a
    // Command, so the std::get below cannot throw.
    if (const auto* request = std::get_if<cli::ExitRequest>(&parsed)) {
        cli::write_standard_output(request->out_text);
        console::write(request->err_text);
        return request->exit_code;
    }
    const Command& command = std::get<Command>(parsed);
    // The last branch takes whatever is left, which today is OverlayCommand. A new alternative in
    // Command needs its own branch, or it lands in run_overlay.
    const Result<std::string> outcome = std::visit(
        [](const auto& c) -> Result<std::string> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, InfoCommand>)
                return run_info(c);
            else if constexpr (std::is_same_v<T, FramesCommand>)
                return run_frames(c);
            else if constexpr (std::is_same_v<T, HeatmapCommand>)
                return run_heatmap(c);
            else
                return run_overlay(c);
        },
        command);
    if (!outcome) {
        console::write(cli::format_error_report(outcome.error()));
        return 1;
    }
    cli::write_standard_output(*outcome);
    return 0;
}

}  // namespace

int main_entry(int argc, char** argv) { return cli::run_guarded(run_program, argc, argv); }

}  // namespace vantor::dravel_cli
