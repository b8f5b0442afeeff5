/*
 * Carries one conversion through its stages: preflight, analysis, the decisions between the
 * passes, encoding and the result report. Each stage hands its result to the next, and the first
 * failure ends the run with that stage's error. The maps made by the analysis are read both by the
 * decisions and by the encoding.
 */
#include "pipeline/run/driver.hpp"

#include <vector>

#include "common/console.hpp"
#include "pipeline/files/path_guard.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/encoding_pass.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "pipeline/run/between_passes.hpp"
#include "pipeline/run/output_preflight.hpp"
#include "pipeline/run/result_report.hpp"

namespace vantor::pipeline {

Status run(const ConvertSettings& settings, ProgressSink& progress)
{
    // Streams the output container cannot take would only fail when Pass 2
    // writes the header; checked here with the paths, such a run writes
    // nothing at all.
    auto checked = preflight(settings);
    if (!checked)
        return std::move(checked).error();
    const InputFile& input = checked->input;
    const std::vector<NotCarried>& not_carried = checked->not_carried;

    auto analysed = run_analysis_pass(settings, progress);
    if (!analysed)
        return std::move(analysed).error();
    // These references, like the ones passed on below, point into `analysed`, which must stay
    // alive and unmoved until the function ends.
    const AnalysisResult& analysis = analysed.value();
    const dravel::DravelAnalyser& engine = *analysis.engine;
    const MapSpill& maps = *analysis.maps;

    // No map means are passed, so if temporal adaptation may want them they are taken during the
    // sidecar's read.
    auto decided = decide_between_passes(settings,
                                         Pass1Maps{
                                             .geometry = geometry_of(engine),
                                             .map_count = engine.map_count(),
                                             .maps = maps,
                                             .read_status = [&maps] { return maps.read_status(); },
                                             .stats = analysis.stats,
                                         },
                                         [](const std::string& line) { console::line(line); });
    if (!decided)
        return std::move(decided).error();
    const RunDecisions& run = decided.value();

    // By now the sidecar is written and the strength decided, so a run of Pass 1 alone is complete
    // and skips the encoding and the result report.
    if (settings.pass1_only)
        return success();

    if (!not_carried.empty())
        console::line(not_carried_over_line(not_carried));
    // The statistics and strength are those decided between the passes, so auto-tune's choice
    // reaches the encoder. RunFacts holds them by reference, and `decided` has to outlive the
    // encoding.
    const RunFacts facts{
        .geometry = geometry_of(engine),
        .stats = run.stats,
        .strength = run.strength,
        .first_frame_hdr_side_data = analysis.first_frame_hdr_side_data,
    };
    VANTOR_TRY(run_encoding_pass(
        EncodingInputs{
            .settings = settings,
            .run = facts,
            .frames_seen = engine.frames_seen(),
            .maps = maps,
            .temporal_factors = run.temporal_factors,
        },
        progress));
    // The encoding has used the maps since the last check, so their read status is asked for again
    // before a result is reported.
    VANTOR_TRY(maps.read_status());

    // Temporal adaptation is reported as on only if factors were made, so a run with an empty map
    // grid shows it as off even when the setting asked for it.
    VANTOR_TRY(print_result_report(settings, input.bytes, run.strength,
                                   !run.temporal_factors.empty(), run.stats));
    return success();
}

}  // namespace vantor::pipeline
