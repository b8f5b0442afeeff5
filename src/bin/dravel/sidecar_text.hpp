// The text views of a read sidecar: the header in words (`info`) and one row
// per map (`frames`, as CSV or JSON). Pure formatting of what the reader
// returned; floats print as their shortest round-trip decimal, and a figure a
// mode does not keep is left out rather than made up.
#pragma once

#include <string>

#include "bin/dravel/dravel_options.hpp"
#include "dravel/format/sidecar_reader.hpp"

namespace vantor::dravel_cli {

// The lines of `info`, each ending in a newline.
std::string info_text(const std::string& path, const dravel::SidecarContents& contents);

// The rows of `frames`: a CSV header line and one line per map, or a JSON
// array with one object per map. Times are empty (CSV) or null (JSON) when
// the stored frame rate has a zero term; NaN and infinite values likewise.
std::string frames_table(const dravel::SidecarContents& contents, TableFormat format);

}  // namespace vantor::dravel_cli
