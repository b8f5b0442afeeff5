// What an output stream keeps of its source besides the media itself: a
// copied stream's dispositions (default, forced, ...) and its descriptive
// tags, the re-encoded video's tags and timecode. Tags that describe the old
// encoding (encoder, duration, vendor) are left for the muxer to write afresh.
#pragma once

#include <string_view>

#include "common/error.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantor::video {

// The dispositions (except those marking a single picture, such as cover art)
// and the "language", "title" and "handler_name" tags of `source`, set on
// `target` (tags `source` lacks stay as they are), for an output written by
// the muxer `muxer_name`: a language goes in the form that muxer stores
// (MOV's "fra" for "fre", see description_places.hpp).
Status copy_stream_description(const AVStream& source, AVStream& target,
                               std::string_view muxer_name);

// The "timecode" tag of `source`, if it has one, set on `target` with the
// frame rate the timecode counts in (MOV and MP4 build a timecode track from
// the two; Matroska keeps the tag). A frame rate that is not a positive
// ratio is not set.
Status copy_timecode(const AVStream& source, AVStream& target, AVRational frame_rate);

}  // namespace vantor::video
