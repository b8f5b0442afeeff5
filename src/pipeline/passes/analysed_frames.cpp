/*
 * Opens the input with its grey converter and runs each grey frame through a fixed chain, in which
 * an error from the see hook or the map check stops the later steps.
 */
#include "pipeline/passes/analysed_frames.hpp"

#include <cstddef>

namespace vantor::pipeline {

Result<AnalysisInput> open_analysis_input(const std::string& path, std::uint32_t thread_limit)
{
    init_ffmpeg();
    auto opened = open_video_input(path, DecoderThreads::automatic, thread_limit);
    if (!opened)
        return std::move(opened).error();
    auto converter = GreyConverter::create(opened.value());
    if (!converter)
        return std::move(converter).error();
    // The converter was created from the input while opened still held it, so both can be moved
    // out only now.
    return AnalysisInput{std::move(opened).value(), std::move(converter).value()};
}

Status for_each_analysed_frame(VideoInput& input, GreyConverter& converter,
                               const PacketSource& packets, const AnalysedFrameLoop& loop)
{
    return for_each_grey_frame(
        input, converter, packets, [&](const AVFrame& decoded, const AVFrame& grey) -> Status {
            if (loop.see)
                VANTOR_TRY(loop.see(decoded, grey));
            // The grey buffer is our own allocation, so its stride is positive.
            const auto stride = static_cast<std::size_t>(grey.linesize[0]);
            // The size covers whole rows, padding included: a stride of 1984 and a height of 1080
            // give 2,142,720 bytes.
            loop.engine.process_frame(grey.data[0], stride * static_cast<std::size_t>(grey.height),
                                      stride);
            VANTOR_TRY(loop.maps_stored());
            if (loop.analysed)
                loop.analysed();
            return success();
        });
}

}  // namespace vantor::pipeline
