#include "pipeline/passes/analysis_pass.hpp"

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "common/console.hpp"
#include "pipeline/files/spill_space.hpp"
#include "pipeline/input/decoder_steps.hpp"
#include "pipeline/input/grey_converter.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {

namespace {

// Decodes every video packet of `input` as it is read and hands each frame's
// grey picture to `engine`, in the order the decoder delivers them. Both
// frames live only as long as this call, so they are released on every path
// before the caller finishes the progress bar. A map that could not be stored
// ends the pass at that frame. Keeps the first frame's HDR side data in
// `first_frame_hdr_side_data`.
Status analyse_frames(VideoInput& input, GreyConverter& converter, dravel::DravelEncoder& engine,
                      const MapSpill& maps, ProgressSink& progress,
                      std::vector<video::StreamSideData>& first_frame_hdr_side_data)
{
    const av::FramePtr decoded = av::make_frame();
    const av::FramePtr grey = av::make_frame();
    if (!decoded || !grey)
        return av::error(AVERROR(ENOMEM));

    AVCodecContext& decoder = *input.decoder;
    // Takes every frame the decoder has ready. A receive that yields nothing,
    // whatever the reason, only means "go on with the next packet".
    const auto analyse_ready_frames = [&]() -> Status {
        while (receive_frame(decoder, *decoded)) {
            if (engine.frames_seen() == 0)
                first_frame_hdr_side_data = video::hdr_side_data_of(*decoded);
            VANTOR_TRY(converter.convert(*decoded, *grey));
            // The grey buffer is our own allocation, so its stride is positive.
            const auto stride = static_cast<std::size_t>(grey->linesize[0]);
            engine.process_frame(grey->data[0], stride * static_cast<std::size_t>(grey->height),
                                 stride);
            VANTOR_TRY(maps.write_status());
            progress.advance(1);
        }
        return success();
    };

    const auto decode_packet = [&](const AVPacket& packet) -> Status {
        VANTOR_TRY(send_packet(decoder, packet));
        return analyse_ready_frames();
    };
    const int video_stream = input.stream_index;
    VANTOR_TRY(for_each_packet(demuxer_packets(*input.format_context),
                               [video_stream](int stream) { return stream == video_stream; },
                               decode_packet));
    VANTOR_TRY(send_end_of_stream(decoder));
    return analyse_ready_frames();
}

std::string summary_line(const dravel::DravelEncoder& engine, const MapStats& stats)
{
    std::string line = fmt::format(
        "Dravel: {} frames, mean_d={:.1f}, d_max={:.1f}, skip@1.0x={:.1f}%, skip@0.5x={:.1f}%",
        engine.frames_seen(), stats.mean_d, stats.d_max, stats.skip_1_0x, stats.skip_0_5x);
    if (engine.interlace_mode() != dravel::InterlaceMode::off)
        line += fmt::format(" [interlaced: {:.1f}% reused]", engine.reused_share());
    return line;
}

}  // namespace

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
    console::line(summary_line(engine, result.stats));
    return result;
}

}  // namespace vantor::pipeline
