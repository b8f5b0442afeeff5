/*
 * Opens a media file, picks its best video stream, opens a decoder for it and records the size,
 * pixel format, timing and an estimated frame count in a VideoInput. The FFmpeg steps depend on
 * one another's results, so their order matters, and the first failure ends the opening. The
 * reported rate and the frame estimate both go through stream_frame_rate with the same hints, so
 * they cannot disagree about which rate applies.
 */
#include "pipeline/input/video_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "av/av_error.hpp"
#include "pipeline/input/stream_frame_rate.hpp"

namespace vantor::pipeline {

void init_ffmpeg()
{
    // call_once makes repeated and concurrent calls harmless: the first one registers the devices,
    // and others arriving meanwhile wait until that is done.
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
}

Result<VideoInput> open_video_input(const std::string& path, DecoderThreads threads,
                                    std::uint32_t thread_limit)
{
    const std::string cannot_open = fmt::format("Cannot open: {}", path);

    AVFormatContext* opened = nullptr;
    // On failure FFmpeg frees the context itself and leaves `opened` null.
    if (const int ret = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); ret < 0)
        return av::error(cannot_open, ret);

    VideoInput input;
    // Ownership passes to `input` straight away, so every later error return also closes the file.
    input.format_context.reset(opened);
    // Reads ahead in the file to fill in stream details the header may lack; stream selection, the
    // codec parameters and the frame rates below all rely on it.
    if (const int ret = avformat_find_stream_info(input.format_context.get(), nullptr); ret < 0)
        return av::error(cannot_open, ret);

    const int stream_index =
        av_find_best_stream(input.format_context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_index < 0)
        return Error("No video stream found");
    input.stream_index = stream_index;
    const AVStream& stream = *input.format_context->streams[stream_index];

    input.decoder.reset(avcodec_alloc_context3(nullptr));
    if (!input.decoder)
        return av::error("Failed to create codec context", AVERROR(ENOMEM));
    if (const int ret = avcodec_parameters_to_context(input.decoder.get(), stream.codecpar);
        ret < 0)
        return av::error("Failed to create codec context", ret);

    const std::string cannot_decode = "Failed to open video decoder";
    // The context was allocated without a codec and the copied parameters bring only a codec_id,
    // so the decoder is normally looked up by that id.
    const AVCodec* codec = input.decoder->codec != nullptr
                               ? input.decoder->codec
                               : avcodec_find_decoder(input.decoder->codec_id);
    if (codec == nullptr || av_codec_is_decoder(codec) == 0)
        return av::error(cannot_decode, AVERROR_DECODER_NOT_FOUND);
    // Must be set before avcodec_open2, which sets up the threads. A limit of 128 becomes 64, and
    // 0 stays 0, which leaves the count to FFmpeg; other modes keep the context's default.
    if (threads == DecoderThreads::automatic)
        input.decoder->thread_count = static_cast<int>(std::min<std::uint32_t>(thread_limit, 64));
    if (const int ret = avcodec_open2(input.decoder.get(), codec, nullptr); ret < 0)
        return av::error(cannot_decode, ret);
    if (input.decoder->codec_type != AVMEDIA_TYPE_VIDEO)
        return av::error(cannot_decode, AVERROR_INVALIDDATA);

    input.width = static_cast<std::uint32_t>(input.decoder->width);
    input.height = static_cast<std::uint32_t>(input.decoder->height);
    input.pixel_format = input.decoder->pix_fmt;
    input.time_base = stream.time_base;
    input.duration = input.format_context->duration;
    input.decoder_name = input.decoder->codec->name;
    // Negative parts of r_frame_rate are clamped to 0, which stream_frame_rate treats as unknown;
    // cast directly, -1 would become 4294967295.
    const LengthHints hints{
        .stated_frames = stream.nb_frames > 0 ? static_cast<std::uint64_t>(stream.nb_frames) : 0,
        .average_rate_num = static_cast<std::uint32_t>(stream.avg_frame_rate.num),
        .average_rate_den = static_cast<std::uint32_t>(stream.avg_frame_rate.den),
        .timestamp_rate_num = static_cast<std::uint32_t>(std::max(stream.r_frame_rate.num, 0)),
        .timestamp_rate_den = static_cast<std::uint32_t>(std::max(stream.r_frame_rate.den, 0)),
        .duration_us = input.duration,
    };
    const FrameRate rate = stream_frame_rate({hints.average_rate_num, hints.average_rate_den},
                                             {hints.timestamp_rate_num, hints.timestamp_rate_den});
    input.frame_rate_num = rate.num;
    input.frame_rate_den = rate.den;
    input.estimated_frames = estimate_frames(hints);
    return input;
}

std::uint64_t saturate_frame_count(double frames)
{
    // 2^64 is exact in a double; every double below it truncates into range.
    constexpr double limit = 18446744073709551616.0;
    // NaN needs its own test because it compares false with everything and would otherwise reach
    // the cast below, where converting it to an integer is undefined.
    if (std::isnan(frames) || frames < 0.0)
        return 0;
    if (frames >= limit)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

std::uint64_t estimate_frames(const LengthHints& hints)
{
    // A count stated by the container wins over any calculation; 0 means there is none.
    if (hints.stated_frames > 0)
        return hints.stated_frames;
    const FrameRate rate = stream_frame_rate({hints.average_rate_num, hints.average_rate_den},
                                             {hints.timestamp_rate_num, hints.timestamp_rate_den});
    const double fps =
        static_cast<double>(rate.num) / static_cast<double>(rate.den == 0 ? 1 : rate.den);
    // The duration is in microseconds: 10000000 at 30000/1001 fps is 10 s and about 299.7 frames,
    // cut to 299. FFmpeg's marker for an unknown duration is a huge negative number, so the
    // estimate then ends up as 0.
    const double seconds = static_cast<double>(hints.duration_us) / 1000000.0;
    return saturate_frame_count(fps * seconds);
}

std::string video_line(const VideoInput& input)
{
    return fmt::format("Video: {}x{}, {}/{} fps, ~{} frames, codec: {}\n", input.width,
                       input.height, input.frame_rate_num, input.frame_rate_den,
                       input.estimated_frames, input.decoder_name);
}

}  // namespace vantor::pipeline
