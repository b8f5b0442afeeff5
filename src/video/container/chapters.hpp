// The input's chapters (start, end and title, in the input's own time base)
// copied to the output container, for the containers that store chapters:
// Matroska and WebM natively, MP4 and MOV as a chapter text track (with
// millisecond precision), NUT.
#pragma once

#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/error.hpp"

namespace vantor::video {

// Whether FFmpeg's muxer `muxer_name` writes chapters.
bool container_stores_chapters(std::string_view muxer_name);

// Sets the chapters of `input`, with all their tags, on `output` (before its
// header is written).
Status copy_chapters(const AVFormatContext& input, AVFormatContext& output);

}  // namespace vantor::video
