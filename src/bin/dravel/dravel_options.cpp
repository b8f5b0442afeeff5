/*
 * Turns the argument strings into a Command or an ExitRequest. parse_dravel_command_line registers
 * the subcommands on a CLI11 app and binds their options to local records, which the parse fills
 * by reference. It then asks which subcommand was parsed and returns that record. The optional
 * heatmap values go through plain locals first, so an option that was not given leaves its field
 * empty. parse_map_range serves twice, as the check during the parse and as the conversion after
 * it.
 */
#include "bin/dravel/dravel_options.hpp"

#include <charconv>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bin/cli/program_version.hpp"
#include "bin/dravel/heat_overlay.hpp"

namespace vantor::dravel_cli {
namespace {

constexpr const char* program_name = "vantor-dravel";
constexpr const char* about_text = "Reads a .dravel sidecar written by vantor-convert";
// The one encoder library the program uses is the overlay's.
constexpr std::string_view overlay_encoders[] = {overlay_encoder};

// Accepts decimal digits only: from_chars takes no leading space or sign for an unsigned value.
std::optional<std::uint32_t> parse_count(std::string_view text)
{
    std::uint32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value, 10);
    // The stop position catches trailing text, so "12x" fails although 12 was read. A number too
    // large for 32 bits, such as 4294967296, fails through the status.
    if (text.empty() || status != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

}  // namespace

// "3:7" gives 3 to 7, ":5" gives 0 to 5, "4:" leaves the end open and "5:5" is a single map. A
// lone ":" is accepted too and means the whole run. The number of maps is not known here, so the
// range is not compared with it.
std::optional<MapRange> parse_map_range(const std::string& text)
{
    const std::size_t colon = text.find(':');
    // The first and the last colon must be the same one, which rejects "1:2:3".
    if (colon == std::string::npos || colon != text.rfind(':'))
        return std::nullopt;
    const std::string_view all(text);
    const std::string_view first = all.substr(0, colon);
    const std::string_view last = all.substr(colon + 1);
    MapRange range;
    if (!first.empty()) {
        const auto value = parse_count(first);
        if (!value)
            return std::nullopt;
        range.first = *value;
    }
    if (!last.empty()) {
        range.last = parse_count(last);
        // A failed parse has to stop here, because an empty last would otherwise read as an open
        // end. The second test rejects "7:3".
        if (!range.last || *range.last < range.first)
            return std::nullopt;
    }
    return range;
}

std::variant<Command, cli::ExitRequest>
parse_dravel_command_line(const std::vector<std::string>& args)
{
    CLI::App app{about_text, program_name};
    cli::apply_parser_conventions(app, program_name, cli::program_version, overlay_encoders);
    // Exactly one subcommand must be given. The final return relies on this.
    app.require_subcommand(1);

    InfoCommand info;
    CLI::App* info_app =
        app.add_subcommand("info", "The header in words, with the payload sizes and a summary");
    info_app->add_option("FILE", info.sidecar, "The .dravel file")->required()->type_name("");

    FramesCommand frames;
    // Only json is read after the parse. csv is the default, and its flag exists so that giving it
    // together with --json is an error.
    bool json = false;
    bool csv = false;
    CLI::App* frames_app =
        app.add_subcommand("frames", "One row per map: index, time and what the mode keeps");
    frames_app->add_option("FILE", frames.sidecar, "The .dravel file")->required()->type_name("");
    CLI::Option* csv_flag =
        frames_app->add_flag("--csv", csv, "Comma-separated values (the default)");
    frames_app->add_flag("--json", json, "A JSON array of objects")->excludes(csv_flag);

    HeatmapCommand heatmap;
    std::string range_text;
    std::uint32_t columns = 0;
    CLI::App* heatmap_app = app.add_subcommand(
        "heatmap", "A contact sheet of the maps as a PNG picture, one tile per map");
    heatmap_app->add_option("FILE", heatmap.sidecar, "The .dravel file")->required()->type_name("");
    heatmap_app->add_option("-o,--output", heatmap.output, "The PNG file to write")
        ->required()
        ->type_name("OUT.png");
    CLI::Option* range_option =
        heatmap_app
            ->add_option(
                "--frames", range_text,
                "Maps A to B (both included, as numbered by 'frames'); default: at most 24 maps "
                "spread evenly over the run")
            ->type_name("A:B")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // CLI11 takes an empty string as valid and other text as the error message, so
                    // a bad range ends the parse as a usage error.
                    return parse_map_range(text)
                               ? ""
                               : fmt::format("'{}' is not a range A:B with A <= B", text);
                },
                ""));
    CLI::Option* columns_option =
        heatmap_app->add_option("--columns", columns, "Tiles per row of the sheet")
            ->type_name("N")
            ->check(CLI::Range(1u, 1000u));

    OverlayCommand overlay;
    CLI::App* overlay_app = app.add_subcommand(
        "overlay", "The input video with the maps blended over it as a translucent heat layer");
    overlay_app->add_option("INPUT", overlay.input, "The video the sidecar was made from")
        ->required()
        ->type_name("");
    overlay_app->add_option("FILE", overlay.sidecar, "The .dravel file")->required()->type_name("");
    overlay_app
        ->add_option("-o,--output", overlay.output, "The video file to write (MP4, MKV, ...)")
        ->required()
        ->type_name("OUT.mp4");

    if (auto request = cli::parse_arguments(app, args))
        return *std::move(request);

    if (info_app->parsed())
        return Command{info};
    if (frames_app->parsed()) {
        frames.format = json ? TableFormat::json : TableFormat::csv;
        return Command{frames};
    }
    if (heatmap_app->parsed()) {
        // The text already passed the validator, so this second parse succeeds. count() tells an
        // absent option from one that was given.
        if (range_option->count() > 0)
            heatmap.range = parse_map_range(range_text);
        if (columns_option->count() > 0)
            heatmap.columns = columns;
        return Command{heatmap};
    }
    // Exactly one subcommand was parsed and the other three are ruled out above, so this must be
    // overlay.
    return Command{overlay};
}

}  // namespace vantor::dravel_cli
