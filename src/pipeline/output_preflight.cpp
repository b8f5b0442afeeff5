#include "pipeline/output_preflight.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "pipeline/input/video_input.hpp"
#include "video/container/stream_carriage.hpp"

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

// The trials below are expected to fail for some streams, and the refusal
// this check reports replaces the muxer's own complaint.
class QuietFfmpegLog {
public:
    QuietFfmpegLog() : level_(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }
    ~QuietFfmpegLog() { av_log_set_level(level_); }
    QuietFfmpegLog(const QuietFfmpegLog&) = delete;
    QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;

private:
    int level_;
};

// An output context that writes into memory only; the muxer's clean-up runs
// before the memory buffer is released.
struct TrialOutputFree {
    void operator()(AVFormatContext* context) const noexcept
    {
        AVIOContext* memory = context->pb;
        context->pb = nullptr;
        avformat_free_context(context);
        if (memory != nullptr) {
            std::uint8_t* bytes = nullptr;
            avio_close_dyn_buf(memory, &bytes);
            av_free(bytes);
        }
    }
};
using TrialOutputPtr = std::unique_ptr<AVFormatContext, TrialOutputFree>;

enum class Trial {
    set_up_only,   // the re-encoded video: its codec data exists only once the encoder is open
    write_header,  // a copied stream, which brings its codec data along
};

// Whether the muxer of `format` takes one stream of `parameters`, tried in
// memory. Muxers that open files of their own are only asked for their list
// of codecs. Where no answer can be had, the stream is let through: writing
// the real header still reports what goes wrong.
bool takes(const AVOutputFormat& format, const AVCodecParameters& parameters,
           AVRational time_base, Trial trial)
{
    const int listed = avformat_query_codec(&format, parameters.codec_id, FF_COMPLIANCE_NORMAL);
    if ((format.flags & AVFMT_NOFILE) != 0)
        return listed != 0;
    // A muxer may take codecs missing from its list (MOV stores Vorbis under
    // a WAVE tag), but a re-encoded video is not tried far enough to tell.
    if (trial == Trial::set_up_only && listed == 0)
        return false;

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, &format, nullptr, nullptr) < 0 || raw == nullptr)
        return true;
    const TrialOutputPtr output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, &parameters) < 0 ||
        avio_open_dyn_buf(&raw->pb) < 0)
        return true;
    stream->codecpar->codec_tag = 0;
    stream->time_base = time_base;
    const QuietFfmpegLog quiet;
    const int rc = trial == Trial::write_header ? avformat_write_header(raw, nullptr)
                                                : avformat_init_output(raw, nullptr);
    return rc >= 0;
}

struct OutputStream {
    StreamSummary summary;
    av::CodecParametersPtr parameters;
    AVRational time_base;
    Trial trial;
};

Result<OutputStream> output_stream(const AVStream& source, StreamSummary summary, Trial trial)
{
    av::CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters)
        return av::error(AVERROR(ENOMEM));
    if (const int rc = avcodec_parameters_copy(parameters.get(), source.codecpar); rc < 0)
        return av::error(rc);
    return OutputStream{std::move(summary), std::move(parameters), source.time_base, trial};
}

bool takes_all(const AVOutputFormat& format, const std::vector<OutputStream>& streams)
{
    return std::all_of(streams.begin(), streams.end(), [&](const OutputStream& stream) {
        return takes(format, *stream.parameters, stream.time_base, stream.trial);
    });
}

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
    if (const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name.c_str())) {
        const AVStream& source = *input->streams[video_index];
        auto video = output_stream(source, summarise(source, encoder->id), Trial::set_up_only);
        if (!video)
            return std::move(video).error();
        // What the encoder will deliver, without the codec data it has yet to make.
        AVCodecParameters& parameters = *video->parameters;
        parameters.codec_id = encoder->id;
        parameters.format = AV_PIX_FMT_YUV420P;
        parameters.profile = FF_PROFILE_UNKNOWN;
        parameters.level = FF_LEVEL_UNKNOWN;
        parameters.bit_rate = 0;
        av_freep(&parameters.extradata);
        parameters.extradata_size = 0;
        carried.push_back(std::move(video).value());
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        if (static_cast<int>(i) == video_index)
            continue;
        if (!video::is_copied_stream(*stream.codecpar)) {
            dropped.push_back(summarise(stream, stream.codecpar->codec_id));
            continue;
        }
        auto copied = output_stream(stream, summarise(stream, stream.codecpar->codec_id),
                                    Trial::write_header);
        if (!copied)
            return std::move(copied).error();
        carried.push_back(std::move(copied).value());
    }

    std::vector<StreamSummary> refused;
    for (const OutputStream& stream : carried)
        if (!takes(*format, *stream.parameters, stream.time_base, stream.trial))
            refused.push_back(stream.summary);
    if (refused.empty())
        return dropped;

    std::vector<std::string> suggestions;
    for (const auto& [extension, name] : kAlternatives) {
        const AVOutputFormat* alternative = av_guess_format(name, nullptr, nullptr);
        if (alternative != nullptr && alternative != format && takes_all(*alternative, carried))
            suggestions.emplace_back(extension);
    }
    ContainerRefusal refusal = container_refusal(format->name, refused, suggestions);
    return Error(std::move(refusal.message), std::move(refusal.causes));
}

}  // namespace vantor::pipeline
