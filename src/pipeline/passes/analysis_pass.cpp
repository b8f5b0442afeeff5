#include "pipeline/passes/analysis_pass.hpp"

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "common/console.hpp"
#include "pipeline/files/spill_space.hpp"
#include "pipeline/input/grey_converter.hpp"
#include "pipeline/input/grey_frames.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {

namespace {

// Hands each frame's grey picture to `engine`, in the order the decoder
// delivers them. A map that could not be stored ends the pass at that frame.
// Keeps the first frame's HDR side data in `first_frame_hdr_side_data`.
Status analyse_frames(VideoInput& input, GreyConverter& converter, dravel::DravelEncoder& engine,
                      const MapSpill& maps, ProgressSink& progress,
                      std::vector<video::StreamSideData>& first_frame_hdr_side_data)
{
    return for_each_grey_frame(
        input, converter, demuxer_packets(*input.format_context),
        [&](const AVFrame& decoded, const AVFrame& grey) -> Status {
            if (engine.frames_seen() == 0)
                first_frame_hdr_side_data = video::hdr_side_data_of(decoded);
            // The grey buffer is our own allocation, so its stride is positive.
            const auto stride = static_cast<std::size_t>(grey.linesize[0]);
            engine.process_frame(grey.data[0], stride * static_cast<std::size_t>(grey.height), stride);
            VANTOR_TRY(maps.write_status());
            progress.advance(1);
            return success();
        });
}

}  // namespace

std::string analysis_summary_line(std::uint64_t frames, const MapStats& stats,
                                  dravel::InterlaceMode interlace_mode, float reused_share)
{
    std::string line = fmt::format(
        "Dravel: {} frames, mean_d={:.1f}, d_max={:.1f}, skip@1.0x={:.1f}%, skip@0.5x={:.1f}%", frames,
        stats.mean_d, stats.d_max, stats.skip_1_0x, stats.skip_0_5x);
    if (interlace_mode != dravel::InterlaceMode::off)
        line += fmt::format(" [interlaced: {:.1f}% reused]", reused_share);
    return line;
}

Result<AnalysisResult> run_analysis_pass(const ConvertSettings& settings, ProgressSink& progress)
{
    console::line("=== Pass 1: Dravel Generation ===");
    init_ffmpeg();

    auto opened = open_video_input(settings.input, DecoderThreads::automatic);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened.value();
    auto made = GreyConverter::create(input);
    if (!made)
        return std::move(made).error();
    console::write(video_line(input));

    AnalysisResult result;
    const std::string spill_dir = spill_directory(settings.temp_dir);
    auto spill = MapSpill::create(spill_dir);
    if (!spill)
        return std::move(spill).error();
    result.maps = std::move(spill).value();
    result.engine = std::make_unique<dravel::DravelEncoder>(
        input.width, input.height, settings.block_size, input.frame_rate_num,
        input.frame_rate_den, settings.interlace_mode, result.maps.get());
    console::line(result.engine->startup_line());
    const std::uint64_t blocks_per_map = std::uint64_t{result.engine->cols()} * result.engine->rows();
    if (const auto warning = check_spill_space(spill_dir, input.estimated_frames, blocks_per_map))
        console::line(*warning);
    progress.begin_pass(1, input.estimated_frames);

    VANTOR_TRY(analyse_frames(input, made.value(), *result.engine, *result.maps, progress,
                              result.first_frame_hdr_side_data));
    VANTOR_TRY(result.maps->finish());
    progress.finish_pass();

    dravel::DravelEncoder& engine = *result.engine;
    // The statistics must describe the smoothed maps, so smoothing comes first.
    if (engine.interlace_mode() == dravel::InterlaceMode::v3_temporal) {
        engine.apply_temporal_smoothing();
        console::line("Interlaced v3: applied temporal smoothing");
        VANTOR_TRY(result.maps->write_status());
    }
    result.stats = compute_map_stats(*result.maps);
    VANTOR_TRY(result.maps->read_status());
    console::line(analysis_summary_line(engine.frames_seen(), result.stats, engine.interlace_mode(),
                                        engine.reused_share()));
    return result;
}

}  // namespace vantor::pipeline
