/*
 * Runs one conversion from start to end: preflight, analysis, sidecar, choice of strength,
 * encoding and report. The analysis result owns the engine and the maps, and every later step
 * borrows them, so it stays alive until the report is printed. The first failing step ends the run
 * and its error is returned.
 */
#include "pipeline/driver.hpp"

#include <vector>

#include "common/console.hpp"
#include "pipeline/files/path_guard.hpp"
#include "pipeline/output_preflight.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/passes/encoding_pass.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "pipeline/result_report.hpp"
#include "pipeline/sidecar_file.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::pipeline {

Status run(const ConvertSettings& settings, ProgressSink& progress)
{
    // Streams the output container cannot take would only fail when Pass 2
    // writes the header; checked here with the paths, such a run writes
    // nothing at all.
    auto checked = preflight(settings);
    if (!checked)
        return std::move(checked).error();
    // These refer into `checked`, which must stay in scope until the report.
    const InputFile& input = checked->input;
    const std::vector<NotCarried>& not_carried = checked->not_carried;
    const std::string sidecar = sidecar_path(settings);

    auto analysed = run_analysis_pass(settings, progress);
    if (!analysed)
        return std::move(analysed).error();
    const AnalysisResult& analysis = analysed.value();
    const dravel::DravelEncoder& engine = *analysis.engine;
    const MapSpill& maps = *analysis.maps;

    // Written before encoding and before the pass1_only exit, so a run that only analyses still
    // leaves its sidecar. The first callback lets the writer ask whether reading the maps failed.
    VANTOR_TRY(write_sidecar_file(
        sidecar, sidecar_fields(geometry_of(engine), engine.map_count(), analysis.stats), maps, settings,
        [&maps] { return maps.read_status(); }, [](const std::string& line) { console::line(line); }));

    qp::StrengthSettings strength = configured_strength(settings);
    if (settings.auto_tune) {
        strength = tuned_settings(maps, analysis.stats);
        console::line(auto_tune_line(strength, settings.strength, settings.adaptive_range));
        // tuned_settings replaced the whole struct, so the user's `balanced` choice has to be put
        // back.
        strength.balanced = settings.balanced;
    }

    std::vector<float> temporal_factors;
    if (strength.temporal)
        temporal_factors = qp::temporal_factors(maps, analysis.stats.mean_d);
    // The tuning and temporal steps read the maps but return plain values. Asking the maps here
    // stops the run before numbers from a failed read steer an encode.
    VANTOR_TRY(maps.read_status());

    if (settings.pass1_only)
        return success();

    if (!not_carried.empty())
        console::line(not_carried_over_line(not_carried));
    VANTOR_TRY(run_encoding_pass(
        EncodingInputs{
            .settings = settings,
            .engine = engine,
            .first_frame_hdr_side_data = analysis.first_frame_hdr_side_data,
            .maps = maps,
            .stats = analysis.stats,
            .strength = strength,
            .temporal_factors = temporal_factors,
        },
        progress));
    // The encoding pass reads the maps again, so they are asked once more before a result is
    // reported.
    VANTOR_TRY(maps.read_status());

    return print_result_report(settings, input.bytes, strength, !temporal_factors.empty(),
                               analysis.stats);
}

}  // namespace vantor::pipeline
