/*
 * Decides up front whether the chosen container can take the conversion, and lists what the output
 * will lose. preflight checks the input and the paths, then check_output_streams guesses the
 * container from the output name, opens the input with FFmpeg and plans the fate of its streams.
 * If the re-encoded video and the plan fit, that same plan is turned into NotCarried items. If
 * not, the refused streams, other containers that would take everything and the options that leave
 * streams out become one error. The helpers share the opened input by reference and find streams
 * in it by the plan's input_index, so plan and input must belong together.
 */
#include "pipeline/run/output_preflight.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/run/sidecar_file.hpp"
#include "video/container/chapters.hpp"
#include "video/container/container_tags.hpp"
#include "video/container/container_trial.hpp"
#include "video/container/description_places.hpp"
#include "video/container/stream_plan.hpp"

namespace vantor::pipeline {

namespace {

// Containers offered instead, in the order they are suggested.
constexpr std::array<std::pair<const char*, const char*>, 3> kAlternatives{{
    {".mkv", "matroska"},
    {".mov", "mov"},
    {".mp4", "mp4"},
}};

// Cover art is tested first because FFmpeg stores it as a video stream, so the media type alone
// would call it "video". describe_stream prints a frame size only for the kind "video", so this
// word also decides whether the size is shown.
std::string kind_name(const AVStream& stream, video::StreamKind kind)
{
    if (kind == video::StreamKind::cover_art)
        return "cover art";
    // FFmpeg returns null for a media type it has no word for, and a std::string must not be built
    // from null.
    const char* name = av_get_media_type_string(stream.codecpar->codec_type);
    return name != nullptr ? name : "unknown";
}

// FFmpeg's codec name; streams it has no codec for (a timecode track, say)
// are named by their container tag.
std::string codec_name(const AVCodecParameters& parameters, AVCodecID codec)
{
    // A tag made of the bytes t, m, c, d reads "tmcd". With neither codec nor tag the code goes on
    // to avcodec_get_name, which answers "none". The returned string copies the text before the
    // local buffer goes away.
    if (codec == AV_CODEC_ID_NONE && parameters.codec_tag != 0) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        return av_fourcc_make_string(tag, parameters.codec_tag);
    }
    return avcodec_get_name(codec);
}

std::string tag_value(const AVStream& stream, const char* key)
{
    // Flags of 0 ask for the whole key, ignoring case. A missing tag becomes an empty string,
    // which describe_stream leaves out of its text.
    const AVDictionaryEntry* entry = av_dict_get(stream.metadata, key, nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

// The codec is passed apart from the stream because the re-encoded video is described by the
// encoder's codec, while other streams are described by their own. The file name is filled for
// attachments alone, so a "filename" tag on another kind of stream is not shown.
StreamSummary summarise(const AVStream& stream, AVCodecID codec)
{
    const video::StreamKind kind = video::stream_kind(stream);
    return StreamSummary{
        .index = stream.index,
        .kind = kind_name(stream, kind),
        .codec = codec_name(*stream.codecpar, codec),
        .language = tag_value(stream, "language"),
        .width = stream.codecpar->width,
        .height = stream.codecpar->height,
        .file_name = kind == video::StreamKind::attachment ? tag_value(stream, "filename") : "",
    };
}

// Whether the muxer of `format` sets up the video stream `encoder` will make
// from `source`, without the codec data the encoder has yet to make.
bool takes_video(const AVOutputFormat& format, const AVStream& source, const AVCodec& encoder)
{
    return video::muxer_takes(
        format, encoder.id,
        [&](AVFormatContext& trial) -> Status {
            // The new stream belongs to the trial context, so there is nothing to free here. Null
            // means that the allocation failed.
            AVStream* stream = avformat_new_stream(&trial, nullptr);
            if (stream == nullptr)
                return av::error(AVERROR(ENOMEM));
            AVCodecParameters& parameters = *stream->codecpar;
            // This is a deep copy: the changes below, freeing the extradata among them, leave the
            // input's own parameters as they were. Frame size and the other fields not reset below
            // stay those of the source.
            if (const int rc = avcodec_parameters_copy(&parameters, source.codecpar); rc < 0)
                return av::error(rc);
            parameters.codec_id = encoder.id;
            // The source's tag names the old codec in the old container. Zero lets the muxer
            // choose its own tag for the new codec instead of checking one that does not match.
            parameters.codec_tag = 0;
            parameters.format = AV_PIX_FMT_YUV420P;
            parameters.profile = FF_PROFILE_UNKNOWN;
            parameters.level = FF_LEVEL_UNKNOWN;
            parameters.bit_rate = 0;
            // The extradata holds the headers of the source's codec, which would be wrong beside
            // the new codec id. Pointer and size must be cleared together, or the parameters would
            // claim bytes that are gone.
            av_freep(&parameters.extradata);
            parameters.extradata_size = 0;
            stream->time_base = source.time_base;
            return success();
        },
        video::TrialDepth::set_up_only);
}

// The option that leaves streams of `kind` out, if there is one.
const char* opt_out_option(video::StreamKind kind)
{
    switch (kind) {
    case video::StreamKind::subtitle:
        return "--no-subtitles";
    case video::StreamKind::extra_video:
        return "--no-extra-video";
    // A timecode track is left out by the same option as other data streams.
    case video::StreamKind::timecode:
    case video::StreamKind::data:
        return "--no-data";
    default:
        return nullptr;
    }
}

// Gives one entry per kind, however many of its streams were refused, with subtitles before
// further video. Two refused subtitles and one further video stream therefore give two entries.
// Both kinds asked for below have an option in opt_out_option; a refused stream of another kind
// adds no hint.
std::vector<OptOut> opt_outs_for(const std::vector<video::StreamCarriage>& refused)
{
    std::vector<OptOut> opt_outs;
    const auto add = [&](video::StreamKind kind, const char* streams) {
        const bool any =
            std::any_of(refused.begin(), refused.end(),
                        [kind](const video::StreamCarriage& s) { return s.kind == kind; });
        if (any)
            opt_outs.push_back({streams, opt_out_option(kind)});
    };
    add(video::StreamKind::subtitle, "the subtitles");
    add(video::StreamKind::extra_video, "the further video streams");
    return opt_outs;
}

// Picks the wording of the reason from the planned carriage. The stream is summarised with its own
// codec, since the user knows it from the input.
NotCarried not_carried_item(const AVStream& stream, const video::StreamCarriage& planned,
                            const std::string& container)
{
    const StreamSummary summary = summarise(stream, stream.codecpar->codec_id);
    switch (planned.carriage) {
    case video::Carriage::left_out:
        return left_out(summary, opt_out_option(planned.kind));
    case video::Carriage::unknown_format:
        return of_unknown_format(summary);
    case video::Carriage::not_carried:
        return not_carried(summary, planned.kind == video::StreamKind::chapter_pictures
                                        ? "chapter pictures are not carried"
                                        : "the input gives no packets for it");
    // The caller passes only streams for which is_dropped holds, so cannot_hold is what is left
    // for this branch. A carriage newly added to is_dropped would be reported in these words too,
    // unless it gets a case of its own.
    default:
        return without_place(summary, container);
    }
}

// Refused is not in this list: a plan with a refused stream ends as an error in
// check_output_streams and never reaches the list of dropped items.
bool is_dropped(video::Carriage carriage)
{
    return carriage == video::Carriage::left_out || carriage == video::Carriage::cannot_hold ||
           carriage == video::Carriage::unknown_format || carriage == video::Carriage::not_carried;
}

// Whether the output stream that carries a stream so planned takes over its
// title, language and flags (an attachment is described by its file name).
bool is_described(video::Carriage carriage)
{
    return carriage == video::Carriage::copy || carriage == video::Carriage::convert_subtitle ||
           carriage == video::Carriage::cover_art || carriage == video::Carriage::cover_attachment;
}

// The titles, languages and flags of the output's streams (the re-encoded
// video's among them) that the container has no place for, one item per
// part of the description, in the order first met.
std::vector<NotCarried> descriptions_without_place(const AVFormatContext& input,
                                                   const StreamSummary& video, int video_index,
                                                   const video::StreamPlan& plan,
                                                   const std::string& container)
{
    // A vector of pairs rather than a map, so that the parts keep the order in which they were
    // first met.
    std::vector<std::pair<std::string, std::vector<StreamSummary>>> parts;
    const auto add = [&](const AVStream& stream, const StreamSummary& summary) {
        for (const std::string& part :
             video::description_without_place(container, video::description_of(stream))) {
            auto found = std::find_if(parts.begin(), parts.end(),
                                      [&part](const auto& p) { return p.first == part; });
            // Inserting may move the vector's storage, so the iterator is taken anew from insert
            // before it is used. If two streams lack a place for the same part, the second finds
            // the first's entry and both end up in one item.
            if (found == parts.end())
                found = parts.insert(parts.end(), {part, {}});
            found->second.push_back(summary);
        }
    };
    // The re-encoded video goes first, with the caller's summary: that one names the encoder's
    // codec, whereas the loop below summarises streams with the codec they have in the input.
    add(*input.streams[video_index], video);
    for (const video::StreamCarriage& planned : plan.streams) {
        if (!is_described(planned.carriage))
            continue;
        const AVStream& stream = *input.streams[planned.input_index];
        add(stream, summarise(stream, stream.codecpar->codec_id));
    }
    std::vector<NotCarried> items;
    for (const auto& [part, streams] : parts)
        items.push_back(description_without_place(part, streams, container));
    return items;
}

// ASS/SSA tracks converted to a text subtitle without styles, grouped by
// what they become, in the order first met.
std::vector<NotCarried> styles_lost_in_conversion(const AVFormatContext& input,
                                                  const video::StreamPlan& plan)
{
    std::vector<std::pair<AVCodecID, std::vector<StreamSummary>>> conversions;
    for (const video::StreamCarriage& planned : plan.streams) {
        const AVStream& stream = *input.streams[planned.input_index];
        const AVCodecID source = stream.codecpar->codec_id;
        // Only a conversion away from ASS or SSA counts here; a copied ASS track keeps its styles.
        if (planned.carriage != video::Carriage::convert_subtitle ||
            (source != AV_CODEC_ID_ASS && source != AV_CODEC_ID_SSA))
            continue;
        // The key is the output codec alone. An ASS and an SSA track that both become mov_text
        // share one item, while tracks with different targets get one each.
        auto found = std::find_if(conversions.begin(), conversions.end(),
                                  [&](const auto& c) { return c.first == planned.output_codec; });
        if (found == conversions.end())
            found = conversions.insert(conversions.end(), {planned.output_codec, {}});
        found->second.push_back(summarise(stream, source));
    }
    std::vector<NotCarried> items;
    for (const auto& [codec, streams] : conversions)
        items.push_back(styles_without_place(streams, avcodec_get_name(codec)));
    return items;
}

// Gathers the losses in the order the notice lists them: dropped streams, parts of descriptions,
// subtitle styles, chapters, then container tags. The plan must have no refused stream, as such a
// stream would be missing from the list without a word.
std::vector<NotCarried> not_carried_items(const AVFormatContext& input, const StreamSummary& video,
                                          int video_index, const video::StreamPlan& plan,
                                          const std::string& container)
{
    std::vector<NotCarried> items;
    for (const video::StreamCarriage& planned : plan.streams)
        if (is_dropped(planned.carriage))
            items.push_back(
                not_carried_item(*input.streams[planned.input_index], planned, container));
    for (NotCarried& item : descriptions_without_place(input, video, video_index, plan, container))
        items.push_back(std::move(item));
    for (NotCarried& item : styles_lost_in_conversion(input, plan))
        items.push_back(std::move(item));
    // The two chapter items exclude each other: when the container stores no chapters at all,
    // their changed times are not worth a second item. The variable retimed counts only the
    // chapters whose times change, not all of them.
    if (input.nb_chapters > 0 && !video::container_stores_chapters(container))
        items.push_back(chapters_without_place(input.nb_chapters, container));
    else if (const std::size_t retimed =
                 video::chapters_retimed(container, video::chapter_spans(input));
             retimed > 0)
        items.push_back(chapter_times_without_place(retimed, container));
    const std::vector<std::string> tags = video::tags_without_place(input.metadata, container);
    if (!tags.empty())
        items.push_back(tags_without_place(tags, container));
    return items;
}

// Used both to judge whether a plan fits and to name the culprits, so the two answers cannot
// differ.
std::vector<video::StreamCarriage> refused_streams(const video::StreamPlan& plan)
{
    std::vector<video::StreamCarriage> refused;
    std::copy_if(
        plan.streams.begin(), plan.streams.end(), std::back_inserter(refused),
        [](const video::StreamCarriage& s) { return s.carriage == video::Carriage::refused; });
    return refused;
}

}  // namespace

Result<std::vector<NotCarried>> check_output_streams(const std::string& input_path,
                                                     const std::string& output_path,
                                                     const std::string& encoder_name,
                                                     const video::CarriageChoices& choices)
{
    // The name is judged before the input is opened, so an unknown extension is an error even if
    // the input cannot be read.
    const AVOutputFormat* format = av_guess_format(nullptr, output_path.c_str(), nullptr);
    if (format == nullptr)
        return Error(fmt::format("Cannot create output: {}", output_path),
                     {"No container is known for this file name; use an output name ending in "
                      ".mp4, .mkv or .mov"});

    init_ffmpeg();
    AVFormatContext* raw = nullptr;
    // On failure FFmpeg frees the context itself and leaves raw null, so returning here leaks
    // nothing. On success ownership passes to the handle below, which covers the later returns.
    if (avformat_open_input(&raw, input_path.c_str(), nullptr, nullptr) < 0)
        return std::vector<NotCarried>{};
    const av::InputFormatPtr input(raw);
    // Some formats reveal codec and frame size only in their packets, so the streams are probed
    // before they are planned.
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::vector<NotCarried>{};
    const int video_index =
        av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index < 0)
        return std::vector<NotCarried>{};

    // An encoder missing from this FFmpeg build is reported when Pass 2 opens it.
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name.c_str());
    // This variable has the same name as the namespace video. The names written as video:: below
    // still mean the namespace, since lookup before :: ignores variables.
    const AVStream& video = *input->streams[video_index];
    // One test for the chosen container and for the suggested ones, so a suggestion has passed the
    // same checks. With no encoder found, the video part counts as fitting and only the plan
    // decides.
    const auto fits = [&](const AVOutputFormat& container, const video::StreamPlan& plan) {
        return (encoder == nullptr || takes_video(container, video, *encoder)) &&
               refused_streams(plan).empty();
    };

    const video::StreamPlan plan = video::plan_streams(*input, video_index, *format, choices);
    if (fits(*format, plan)) {
        const StreamSummary video_summary =
            summarise(video, encoder != nullptr ? encoder->id : video.codecpar->codec_id);
        return not_carried_items(*input, video_summary, video_index, plan, format->name);
    }

    std::vector<StreamSummary> refused;
    // A failed fit does not tell which half failed, so the video is tried again to learn whether
    // it belongs in the message. It is listed before the other refused streams. At least one of
    // the two sources adds an entry, so the list is not empty.
    if (encoder != nullptr && !takes_video(*format, video, *encoder))
        refused.push_back(summarise(video, encoder->id));
    const std::vector<video::StreamCarriage> refused_carriage = refused_streams(plan);
    for (const video::StreamCarriage& planned : refused_carriage) {
        const AVStream& stream = *input->streams[planned.input_index];
        refused.push_back(summarise(stream, stream.codecpar->codec_id));
    }

    std::vector<std::string> suggestions;
    for (const auto& [extension, name] : kAlternatives) {
        // Null means that this FFmpeg build lacks the muxer. Comparing pointers is enough to skip
        // the container just refused, as FFmpeg hands out its one static description of each
        // muxer. The streams are planned afresh for each candidate, because a plan holds for one
        // container only.
        const AVOutputFormat* alternative = av_guess_format(name, nullptr, nullptr);
        if (alternative != nullptr && alternative != format &&
            fits(*alternative, video::plan_streams(*input, video_index, *alternative, choices)))
            suggestions.emplace_back(extension);
    }
    const std::vector<OptOut> opt_outs = opt_outs_for(refused_carriage);
    ContainerRefusal refusal = container_refusal(format->name, refused, suggestions, opt_outs);
    return Error(std::move(refusal.message), std::move(refusal.causes));
}

Result<Preflight> preflight(const ConvertSettings& settings)
{
    // The input comes first because the path check needs its identity to tell whether the output
    // or the sidecar is that same file.
    auto input = stat_input(settings.input);
    if (!input)
        return std::move(input).error();
    // With pass1_only there is no output to compare, so an empty path is passed in its place; the
    // sidecar is still checked.
    VANTOR_TRY(check_output_paths(input->identity,
                                  settings.pass1_only ? std::string() : settings.output,
                                  sidecar_path(settings)));
    Preflight checked{.input = input.value(), .not_carried = {}};
    // Without a second pass no container is written, so the output name and the streams do not
    // matter.
    if (!settings.pass1_only) {
        auto not_carried = check_output_streams(settings.input, settings.output,
                                                settings.encoder_name, settings.carriage);
        if (!not_carried)
            return std::move(not_carried).error();
        checked.not_carried = std::move(not_carried).value();
    }
    return checked;
}

}  // namespace vantor::pipeline
