#include "pipeline/output_preflight.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "pipeline/video_input.hpp"
#include "video/encoder/stream_carriage.hpp"

namespace vantor::pipeline {

namespace {

// Containers offered instead, in the order they are suggested.
constexpr std::array<std::pair<const char*, const char*>, 3> kAlternatives{{
    {".mkv", "matroska"},
    {".mov", "mov"},
    {".mp4", "mp4"},
}};

std::string kind_name(AVMediaType type)
{
    const char* name = av_get_media_type_string(type);
    return name != nullptr ? name : "unknown";
}

// FFmpeg's codec name; streams it has no codec for (a timecode track, say)
// are named by their container tag.
std::string codec_name(const AVCodecParameters& parameters, AVCodecID codec)
{
    if (codec == AV_CODEC_ID_NONE && parameters.codec_tag != 0) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        return av_fourcc_make_string(tag, parameters.codec_tag);
    }
    return avcodec_get_name(codec);
}

StreamSummary summarise(const AVStream& stream, AVCodecID codec)
{
    const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
    return StreamSummary{
        .index = stream.index,
        .kind = kind_name(stream.codecpar->codec_type),
        .codec = codec_name(*stream.codecpar, codec),
        .language = language != nullptr ? language->value : "",
        .width = stream.codecpar->width,
        .height = stream.codecpar->height,
    };
}

// Only a plain "no" counts: a muxer that keeps no list of what it takes
// (a negative answer) decides when the header is written.
bool refuses(const AVOutputFormat& format, AVCodecID codec)
{
    return avformat_query_codec(&format, codec, FF_COMPLIANCE_NORMAL) == 0;
}

struct OutputStream {
    StreamSummary summary;
    AVCodecID codec;
};

}  // namespace

Result<std::vector<StreamSummary>> check_output_streams(const std::string& input_path,
                                                        const std::string& output_path,
                                                        const std::string& encoder_name)
{
    const AVOutputFormat* format = av_guess_format(nullptr, output_path.c_str(), nullptr);
    if (format == nullptr)
        return Error(fmt::format("Cannot create output: {}", output_path),
                     {"No container is known for this file name; use an output name ending in "
                      ".mp4, .mkv or .mov"});

    init_ffmpeg();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, input_path.c_str(), nullptr, nullptr) < 0)
        return std::vector<StreamSummary>{};
    const av::InputFormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::vector<StreamSummary>{};
    const int video_index =
        av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index < 0)
        return std::vector<StreamSummary>{};

    std::vector<OutputStream> carried;
    std::vector<StreamSummary> dropped;
    // An encoder missing from this FFmpeg build is reported when Pass 2 opens it.
    if (const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name.c_str()))
        carried.push_back({summarise(*input->streams[video_index], encoder->id), encoder->id});
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        if (static_cast<int>(i) == video_index)
            continue;
        if (video::is_copied_stream(*stream.codecpar))
            carried.push_back({summarise(stream, stream.codecpar->codec_id),
                               stream.codecpar->codec_id});
        else
            dropped.push_back(summarise(stream, stream.codecpar->codec_id));
    }

    std::vector<StreamSummary> refused;
    for (const OutputStream& stream : carried)
        if (refuses(*format, stream.codec))
            refused.push_back(stream.summary);
    if (refused.empty())
        return dropped;

    std::vector<std::string> suggestions;
    for (const auto& [extension, name] : kAlternatives) {
        const AVOutputFormat* alternative = av_guess_format(name, nullptr, nullptr);
        if (alternative == nullptr || alternative == format)
            continue;
        bool takes_all = true;
        for (const OutputStream& stream : carried)
            takes_all = takes_all && !refuses(*alternative, stream.codec);
        if (takes_all)
            suggestions.emplace_back(extension);
    }
    ContainerRefusal refusal = container_refusal(format->name, refused, suggestions);
    return Error(std::move(refusal.message), std::move(refusal.causes));
}

}  // namespace vantor::pipeline
