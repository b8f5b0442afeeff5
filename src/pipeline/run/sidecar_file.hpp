// Writing a run's sidecar file with the lines that report it: the mode line
// and the summary as soon as the payload is on disk (even if closing then
// fails), the "Written:" line once the file is in place under its name. Used
// by a whole run between its passes and by the reduce of a segmented run.
#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/map_sequence.hpp"
#include "dravel/format/sidecar_writer.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/run_geometry.hpp"

namespace vantor::pipeline {

// Where the run's sidecar goes: --dravel, else beside the output.
std::string sidecar_path(const ConvertSettings& settings);

// The sidecar header's fields of a run of `map_count` maps.
dravel::SidecarFields sidecar_fields(const RunGeometry& geometry, std::uint32_t map_count,
                                     const MapStats& stats);

// Writes the sidecar of `maps` (whose read failures the caller checks: a map
// sequence that ends early makes the writer fail, and the read failure is
// the cause worth naming, so `read_status` is asked first).
Status write_sidecar_file(const std::string& path, const dravel::SidecarFields& fields,
                          const MapSequence& maps, const ConvertSettings& settings,
                          const std::function<Status()>& read_status,
                          const std::function<void(const std::string&)>& show_line);

}  // namespace vantor::pipeline
