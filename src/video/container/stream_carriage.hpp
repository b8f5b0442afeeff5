// Which input streams a conversion carries into its output besides the
// re-encoded video, and how: the one description that the output set-up and
// the checks made before the analysis share, so they never disagree.
//
// Every input stream but the guided video is one of the kinds below. What
// becomes of it depends on the kind, on what the user left out (the --no-*
// options) and on what the output container holds; stream_plan decides it.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

namespace vantor::video {

// What the user asked to leave out of the output.
struct CarriageChoices {
    bool subtitles = true;
    bool data = true;         // data streams and the video's timecode
    bool extra_video = true;  // video streams besides the guided one (not cover art)

    bool operator==(const CarriageChoices&) const = default;
};

enum class StreamKind {
    audio,
    subtitle,
    extra_video,       // a second angle, a motion photo's still track, ...
    cover_art,         // a single attached picture
    chapter_pictures,  // pictures that belong to chapters (timed thumbnails)
    attachment,        // a file stored in the container: a font, ...
    timecode,          // a timecode track (tmcd), which only holds the start timecode
    data,
    hidden,  // a stream the demuxer reads no packets from (an MP4 chapter track)
};

enum class Carriage {
    copy,              // packets copied unchanged
    convert_subtitle,  // a text subtitle decoded and encoded again as `output_codec`
    cover_art,         // the picture as cover art (MP4's attached picture)
    cover_attachment,  // the picture as a file attachment (Matroska)
    attachment,        // the file attached again
    video_timecode,    // rebuilt from the output video's timecode tag
    chapters,          // the input's chapter track: carried as chapters
    left_out,          // the user asked to leave it out
    cannot_hold,       // the output container has no place for it
    unknown_format,    // FFmpeg knows no format for it, so no muxer writes it
    not_carried,       // chapter pictures, streams the input gives no packets for
    refused,           // the container cannot hold it and leaving it out needs the user's word
};

struct StreamCarriage {
    int input_index = -1;
    StreamKind kind = StreamKind::data;
    Carriage carriage = Carriage::copy;
    AVCodecID output_codec = AV_CODEC_ID_NONE;  // convert_subtitle only
    // A copied video keeps its timecode tag (MOV and MP4 then write its
    // timecode track again), unless the user left timecodes out.
    bool keeps_timecode = false;
};

// What becomes of every input stream but the guided video, in input order.
struct StreamPlan {
    std::vector<StreamCarriage> streams;
    // Whether the output video takes the input video's timecode.
    bool carries_timecode = true;
};

// The kind of `stream`, any input stream but the guided video.
StreamKind stream_kind(const AVStream& stream);

// Whether streams of `kind` are in the output at all when the user chose `choices`.
bool chosen(StreamKind kind, const CarriageChoices& choices);

// Whether a stream so planned gets a stream of its own in the output.
bool has_output_stream(Carriage carriage);

// Whether packets of a stream so planned are written to the output.
bool writes_packets(Carriage carriage);

}  // namespace vantor::video
