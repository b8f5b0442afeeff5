/*
 * Finds the sidecar's path, fills its header fields and writes it through a PendingFile.
 * write_sidecar_file writes to the pending path, reports the payload, checks for errors in a set
 * order and only then commits the file to its final name.
 */
#include "pipeline/run/sidecar_file.hpp"

#include "pipeline/files/pending_file.hpp"

namespace vantor::pipeline {

std::string sidecar_path(const ConvertSettings& settings)
{
    // A path given by the user wins over the one derived from the output. The preflight's path
    // check calls this too, so the path it checks is found by the same rule.
    return settings.dravel_path ? *settings.dravel_path
                                : dravel::default_sidecar_path(settings.output);
}

dravel::SidecarFields sidecar_fields(const RunGeometry& geometry, std::uint32_t map_count,
                                     const MapStats& stats)
{
    return dravel::SidecarFields{
        .map_count = map_count,
        .width = geometry.width,
        .height = geometry.height,
        .block_size = geometry.block_size,
        .cols = geometry.cols,
        .rows = geometry.rows,
        .frame_rate_num = geometry.frame_rate_num,
        .frame_rate_den = geometry.frame_rate_den,
        .mean_d = stats.mean_d,
        .d_max = stats.d_max,
    };
}

Status write_sidecar_file(const std::string& path, const dravel::SidecarFields& fields,
                          const MapSequence& maps, const ConvertSettings& settings,
                          const std::function<Status()>& read_status,
                          const std::function<void(const std::string&)>& show_line)
{
    auto pending = PendingFile::create(path, "Cannot create: " + path);
    if (!pending)
        return std::move(pending).error();
    PendingFile& file = pending.value();
    const dravel::SidecarWrite written = dravel::write_sidecar(
        file.write_path(), fields, maps, settings.dravel_mode, settings.threshold_ratio, path);
    if (written.payload) {
        show_line(written.payload->mode_line);
        show_line(dravel::sidecar_summary_line(fields, settings.dravel_mode,
                                               written.payload->total_bytes));
    }
    // A failed read ends the maps early, which the writer refuses: the read
    // failure is the cause worth naming.
    VANTOR_TRY(read_status());
    VANTOR_TRY(written.status);
    // The commit must follow both checks, so that a sidecar cut short by a failed read or write is
    // not put in place. The last line is shown after it because it tells the user that the file is
    // there.
    VANTOR_TRY(file.commit());
    show_line(dravel::sidecar_written_line(path, written.payload->total_bytes));
    return success();
}

}  // namespace vantor::pipeline
