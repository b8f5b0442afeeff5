// What an output stream and the output container keep of their source besides
// the media itself: a copied stream's dispositions (default, forced, ...) and
// its descriptive tags, the re-encoded video's tags, and the recording's
// creation time. Tags that describe the old encoding (encoder, duration,
// vendor) are left for the muxer to write afresh.
#pragma once

#include "common/error.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantor::video {

// The dispositions (except those marking a single picture, such as cover art)
// and the "language", "title" and "handler_name" tags of `source`, set on
// `target` (tags `source` lacks stay as they are).
Status copy_stream_description(const AVStream& source, AVStream& target);

// The input container's "creation_time", set on the output container.
Status copy_creation_time(const AVFormatContext& input, AVFormatContext& output);

}  // namespace vantor::video
