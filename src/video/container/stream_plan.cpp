/*
 * Settles the outcome of each input stream other than the guided video, one at a time and in input
 * order. plan_streams makes one Planner and hands it every such stream; the stream's kind picks
 * the branch, and where the container has a say, a trial muxer is given the stream to declare.
 * Trials work on copies of the planned entry, so a failed attempt leaves nothing behind in the
 * result. The Planner itself never changes, so the outcome of one stream does not affect the next.
 */
#include "video/container/stream_plan.hpp"

#include <array>
#include <string_view>

#include "video/container/carried_streams.hpp"
#include "video/container/container_trial.hpp"
#include "video/subtitles/subtitle_converter.hpp"

namespace vantor::video {

namespace {

// Text formats a text subtitle may become, in the order they are tried.
constexpr std::array<AVCodecID, 3> kTextSubtitleTargets{AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT,
                                                        AV_CODEC_ID_WEBVTT};

// Pictures FFmpeg's MP4 muxer writes as cover art; it drops others.
constexpr std::array<AVCodecID, 3> kMp4CoverCodecs{AV_CODEC_ID_MJPEG, AV_CODEC_ID_PNG,
                                                   AV_CODEC_ID_BMP};

// Text subtitles whose packets each hold one cue with its own time, so that
// a cue keeps its packet's timing when converted. Others (broadcast closed
// captions, which build a caption from many packets) are not converted.
constexpr std::array<AVCodecID, 6> kConvertibleSubtitles{AV_CODEC_ID_SUBRIP,   AV_CODEC_ID_ASS,
                                                         AV_CODEC_ID_SSA,      AV_CODEC_ID_WEBVTT,
                                                         AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_TEXT};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
    for (std::string_view n : names)
        if (n == name)
            return true;
    return false;
}

template <std::size_t N>
bool contains(const std::array<AVCodecID, N>& codecs, AVCodecID codec)
{
    for (AVCodecID c : codecs)
        if (c == codec)
            return true;
    return false;
}

// Keeps references to the input and the output format, so both must outlive it; plan_streams uses
// it only as a local.
class Planner {
public:
    Planner(const AVFormatContext& input, int video_index, const AVOutputFormat& format)
        : input_(input), video_index_(video_index), format_(format)
    {
    }

    StreamCarriage plan(const AVStream& stream, const CarriageChoices& choices) const
    {
        StreamCarriage planned{.input_index = stream.index, .kind = stream_kind(stream)};
        // Must be set before carriage_of runs: the trials copy `planned`, so they declare the
        // stream with this flag already in place.
        planned.keeps_timecode = planned.kind == StreamKind::extra_video && choices.data;
        planned.carriage = carriage_of(stream, planned, choices);
        return planned;
    }

private:
    // Returns the outcome and leaves storing it to plan(); the one field it may change in
    // `planned` is output_codec, through subtitle_carriage.
    Carriage carriage_of(const AVStream& stream, StreamCarriage& planned,
                         const CarriageChoices& choices) const
    {
        // Asked before any trial, so a stream the user left out can never end up refused and stop
        // the run.
        if (!chosen(planned.kind, choices))
            return Carriage::left_out;
        switch (planned.kind) {
        case StreamKind::hidden:
            // A hidden stream counts as chapters only if it is a data stream and the input has
            // chapters; both must hold.
            return input_.nb_chapters > 0 && stream.codecpar->codec_type == AVMEDIA_TYPE_DATA
                       ? Carriage::chapters
                       : Carriage::not_carried;
        case StreamKind::chapter_pictures:
            return Carriage::not_carried;
        case StreamKind::audio:
        case StreamKind::extra_video:
            return takes(stream, planned, Carriage::copy) ? Carriage::copy : Carriage::refused;
        case StreamKind::subtitle:
            return subtitle_carriage(stream, planned);
        case StreamKind::cover_art:
            return cover_carriage(stream, planned);
        case StreamKind::attachment:
            return takes(stream, planned, Carriage::attachment) ? Carriage::attachment
                                                                : Carriage::cannot_hold;
        case StreamKind::timecode:
            // The track itself is not tried against the muxer: only the tag on the guided video
            // decides.
            return video_has_timecode() ? Carriage::video_timecode : Carriage::unknown_format;
        case StreamKind::data:
            // Without a codec id there is nothing to offer a muxer, so this is settled before the
            // trial.
            if (stream.codecpar->codec_id == AV_CODEC_ID_NONE)
                return Carriage::unknown_format;
            return takes(stream, planned, Carriage::copy) ? Carriage::copy : Carriage::cannot_hold;
        }
        // Reached only by a value that no case names, since every case returns.
        return Carriage::not_carried;
    }

    // Tries a plain copy, then each text target in order. ASS into MP4, which stores neither ASS
    // nor SubRip, fails the copy and the SubRip trial and ends as mov_text.
    Carriage subtitle_carriage(const AVStream& stream, StreamCarriage& planned) const
    {
        if (takes(stream, planned, Carriage::copy))
            return Carriage::copy;
        const AVCodecID source = stream.codecpar->codec_id;
        if (!contains(kConvertibleSubtitles, source))
            return Carriage::refused;
        for (AVCodecID target : kTextSubtitleTargets) {
            // The copy above has already failed for this codec, so converting it to itself could
            // not help.
            if (target == source)
                continue;
            // A target whose converter does not open, for instance because this FFmpeg build has
            // no encoder for it, is passed over rather than reported.
            auto converter = SubtitleConverter::open(stream, target);
            if (!converter)
                continue;
            StreamCarriage candidate = planned;
            candidate.carriage = Carriage::convert_subtitle;
            candidate.output_codec = target;
            if (muxer_takes(
                    format_, target,
                    [&](AVFormatContext& trial) {
                        return declare_carried_stream(trial, stream, candidate, &converter.value());
                    },
                    TrialDepth::write_header)) {
                // Written only once a target is accepted, so a refused subtitle keeps its
                // output_codec unchanged. The converter used in the trial is dropped here; the
                // plan keeps just the codec id.
                planned.output_codec = target;
                return Carriage::convert_subtitle;
            }
        }
        return Carriage::refused;
    }

    // The muxer's name chooses the form, and the trial runs last, after the cheap tests. A PNG
    // bound for "mp4" is tried as cover art; a GIF is not in the list and ends as cannot_hold, as
    // does any picture for a muxer not named here.
    Carriage cover_carriage(const AVStream& stream, const StreamCarriage& planned) const
    {
        const std::string_view muxer = format_.name;
        if (one_of(muxer, {"mp4", "ipod"}) &&
            contains(kMp4CoverCodecs, stream.codecpar->codec_id) &&
            takes(stream, planned, Carriage::cover_art))
            return Carriage::cover_art;
        if (one_of(muxer, {"matroska", "webm"}) &&
            takes(stream, planned, Carriage::cover_attachment))
            return Carriage::cover_attachment;
        return Carriage::cannot_hold;
    }

    // Tries the stream unconverted, hence no converter, with `as` put in a copy of the plan. The
    // trial goes as far as the header because some muxers turn a codec down only when they write
    // it.
    bool takes(const AVStream& stream, const StreamCarriage& planned, Carriage as) const
    {
        StreamCarriage candidate = planned;
        candidate.carriage = as;
        return muxer_takes(
            format_, stream.codecpar->codec_id,
            [&](AVFormatContext& trial) {
                return declare_carried_stream(trial, stream, candidate, nullptr);
            },
            TrialDepth::write_header);
    }

    // An index outside the input's streams, such as -1, means no tag; the bounds are tested first
    // because the index is then used on the array.
    bool video_has_timecode() const
    {
        return video_index_ >= 0 && static_cast<unsigned>(video_index_) < input_.nb_streams &&
               av_dict_get(input_.streams[video_index_]->metadata, "timecode", nullptr, 0) !=
                   nullptr;
    }

    const AVFormatContext& input_;
    int video_index_;
    const AVOutputFormat& format_;
};

}  // namespace

StreamPlan plan_streams(const AVFormatContext& input, int video_index, const AVOutputFormat& format,
                        const CarriageChoices& choices)
{
    const Planner planner(input, video_index, format);
    StreamPlan plan;
    plan.carries_timecode = choices.data;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        // Leaving the video out shifts the entries: with video 0 of three streams, streams[0]
        // describes input 1, so match entries by input_index, not by position.
        if (static_cast<int>(i) == video_index)
            continue;
        plan.streams.push_back(planner.plan(*input.streams[i], choices));
    }
    return plan;
}

}  // namespace vantor::video
