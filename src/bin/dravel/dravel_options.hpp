// The command line of vantor-dravel: one subcommand per way of looking at a
// sidecar (info, frames, heatmap, overlay), parsed into one record each.
// Help, version and usage errors end the parse as an ExitRequest, exactly as
// vantor-convert's parser does (0 with text for standard output, 2 with the
// message for standard error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bin/cli/cli_options.hpp"

namespace vantor::dravel_cli {

struct InfoCommand {
    std::string sidecar;
};

enum class TableFormat { csv, json };

struct FramesCommand {
    std::string sidecar;
    TableFormat format = TableFormat::csv;
};

// Maps `first` to `last`, both included; an open end reaches the run's end.
struct MapRange {
    std::uint32_t first = 0;
    std::optional<std::uint32_t> last;
};

struct HeatmapCommand {
    std::string sidecar;
    std::string output;
    std::optional<MapRange> range;  // --frames A:B; without it, at most 24 maps spread over the run
    std::optional<std::uint32_t> columns;  // --columns N
};

struct OverlayCommand {
    std::string input;
    std::string sidecar;
    std::string output;
};

using Command = std::variant<InfoCommand, FramesCommand, HeatmapCommand, OverlayCommand>;

// "A:B", "A:" or ":B" with decimal map numbers, A <= B; nothing for other text.
std::optional<MapRange> parse_map_range(const std::string& text);

std::variant<Command, cli::ExitRequest>
parse_dravel_command_line(const std::vector<std::string>& args);

}  // namespace vantor::dravel_cli
