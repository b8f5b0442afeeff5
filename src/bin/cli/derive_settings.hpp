// Turns the parsed command line into the run configuration: picks the encoder
// and its CRF from the codec name, resolves the default output path, and maps
// the block size and interlace words onto the values the analysis accepts.
// Cannot fail: every command line the parser accepts gives a configuration.
#pragma once

#include "bin/cli/cli_options.hpp"
#include "pipeline/passes/convert_settings.hpp"

namespace vantor::cli {

pipeline::ConvertSettings derive_settings(const Cli& cli);

}  // namespace vantor::cli
