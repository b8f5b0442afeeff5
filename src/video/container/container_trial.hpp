// Whether an output container takes a stream, found out by trying: an output
// of that container is set up in memory with the stream declared on it as it
// would be declared on the real output, and its header is written there. The
// codec lists muxers publish are not enough (MOV lists Opus but refuses it,
// omits Vorbis but stores it). Nothing reaches a file, and FFmpeg's log is
// silent during a trial: the refusals a trial expects are the caller's to report.
#pragma once

#include <functional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/error.hpp"

namespace vantor::video {

enum class TrialDepth {
    // Only set up: for the re-encoded video, whose codec data exists only
    // once its encoder is open. A codec missing from the muxer's list fails.
    set_up_only,
    // Header written: for streams that bring their codec data along.
    write_header,
};

// Adds the stream on trial to the empty output it is given.
using DeclareStream = std::function<Status(AVFormatContext&)>;

// Whether the muxer of `format` takes the stream `declare` adds, of codec
// `codec`. Muxers that open files of their own are only asked for their codec
// list. Where no answer can be had (no memory), the stream is let through:
// writing the real header still reports what goes wrong.
bool muxer_takes(const AVOutputFormat& format, AVCodecID codec, const DeclareStream& declare,
                 TrialDepth depth);

}  // namespace vantor::video
