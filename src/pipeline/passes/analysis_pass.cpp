/*
 * Runs the first pass from opening the input to the printed summary, filling one AnalysisResult on
 * the way. Frames go through the shared loop to the engine, which hands its maps to the spill.
 * Once the spill is finished, the maps are smoothed in one interlace mode and then read back for
 * the statistics.
 */
#include "pipeline/passes/analysis_pass.hpp"

#include <string>

#include <fmt/format.h>

#include "common/console.hpp"
#include "pipeline/files/spill_space.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/analysed_frames.hpp"

namespace vantor::pipeline {

std::string analysis_summary_line(std::uint64_t frames, const MapStats& stats,
                                  dravel::InterlaceMode interlace_mode, float reused_share)
{
    std::string line = fmt::format(
        "Dravel: {} frames, mean_d={:.1f}, d_max={:.1f}, skip@1.0x={:.1f}%, skip@0.5x={:.1f}%",
        frames, stats.mean_d, stats.d_max, stats.skip_1_0x, stats.skip_0_5x);
    if (interlace_mode != dravel::InterlaceMode::off)
        line += fmt::format(" [interlaced: {:.1f}% reused]", reused_share);
    return line;
}

Result<AnalysisResult> run_analysis_pass(const ConvertSettings& settings, ProgressSink& progress)
{
    console::line(kAnalysisPassBanner);
    auto opened = open_analysis_input(settings.input);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened->input;
    console::write(video_line(input));

    AnalysisResult result;
    const std::string spill_dir = spill_directory(settings.temp_dir);
    auto spill = MapSpill::create(spill_dir);
    if (!spill)
        return std::move(spill).error();
    // The engine is given a plain pointer to the spill, so the spill goes into the result first;
    // moving the result later moves only the owning pointers, and that address stays valid.
    result.maps = std::move(spill).value();
    result.engine = std::make_unique<dravel::DravelAnalyser>(
        input.width, input.height, settings.block_size, input.frame_rate_num, input.frame_rate_den,
        settings.interlace_mode, result.maps.get());
    console::line(result.engine->startup_line());
    const std::uint64_t blocks_per_map =
        std::uint64_t{result.engine->cols()} * result.engine->rows();
    // An expected shortage of space only prints a warning; the pass goes on, and a write that does
    // fail ends it later.
    if (const auto warning = check_spill_space(spill_dir, input.estimated_frames, blocks_per_map))
        console::line(*warning);
    progress.begin_pass(1, input.estimated_frames);

    VANTOR_TRY(for_each_analysed_frame(
        input, opened->converter, demuxer_packets(*input.format_context),
        AnalysedFrameLoop{
            .engine = *result.engine,
            .maps_stored = [&result] { return result.maps->write_status(); },
            .see = [&result](const AVFrame& decoded, const AVFrame&) -> Status {
                // The see hook runs before the engine takes the frame, so the count is still 0 for
                // the first frame only.
                if (result.engine->frames_seen() == 0)
                    result.first_frame_hdr_side_data = video::hdr_side_data_of(decoded);
                return success();
            },
            .analysed = [&progress] { progress.advance(1); },
        }));
    VANTOR_TRY(result.maps->finish());
    progress.finish_pass();

    dravel::DravelAnalyser& engine = *result.engine;
    // The statistics must describe the smoothed maps, so smoothing comes first.
    if (engine.interlace_mode() == dravel::InterlaceMode::v3_temporal) {
        engine.apply_temporal_smoothing();
        console::line("Interlaced v3: applied temporal smoothing");
        // The frame loop's checks ended before the smoothing, so a write that fails during it has
        // to be caught here.
        VANTOR_TRY(result.maps->write_status());
    }
    result.stats = compute_map_stats(*result.maps);
    // The statistics come back as bare figures, so a failed read shows only in this status; it is
    // checked before they are printed.
    VANTOR_TRY(result.maps->read_status());
    console::line(analysis_summary_line(engine.frames_seen(), result.stats, engine.interlace_mode(),
                                        engine.reused_share()));
    return result;
}

}  // namespace vantor::pipeline
