// The input's chapters (start, end and title, in the input's own time base)
// copied to the output container, for the containers that store chapters:
// Matroska and WebM natively, MP4 and MOV as a chapter text track (with
// millisecond precision), NUT. MP4 and MOV keep chapters back to back from
// the start of the file: as FFmpeg reads them again, the first starts at 0,
// each ends where the next begins and only the last keeps its own end, so a
// gap between chapters, or a first chapter that starts later, is not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// A chapter's start and end in microseconds.
struct ChapterSpan {
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
};

std::vector<ChapterSpan> chapter_spans(const AVFormatContext& input);

// How many of `chapters` (in file order) an output of `muxer_name` gives
// other times, by more than a millisecond at either end; 0 for containers
// that keep chapters as they are.
std::size_t chapters_retimed(std::string_view muxer_name, std::span<const ChapterSpan> chapters);

}  // namespace vantor::video
