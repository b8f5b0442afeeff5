// The tags of the input container (title, artist, comment, date, ...) that
// the output container keeps. Tags that describe the input file's encoding
// (the writing application, MP4's brands) are the muxer's to write afresh
// and are not copied. Matroska and NUT store any tag; MP4 and MOV have a
// fixed set of places, and FFmpeg's muxer drops the rest, so those are found
// here beforehand and named to the user instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/error.hpp"

namespace vantor::video {

// "encoder", "software" (AVI's name for it), "major_brand", "minor_version",
// "compatible_brands" (any case).
bool describes_encoding(std::string_view key);

// Whether FFmpeg's muxer `muxer_name` ("mp4", "mov", "matroska", ...) stores
// the container tag `key` (any case; a reader's language variant such as
// "location-eng" goes with its tag). The "timecode" tag counts as stored: it
// goes with the video's timecode. Muxers this program knows nothing of are
// taken at their word: what they drop, they drop.
bool container_stores_tag(std::string_view muxer_name, std::string_view key);

// The tags of `input` that are copied but that `muxer_name` has no place for,
// in input order.
std::vector<std::string> tags_without_place(const AVDictionary* input, std::string_view muxer_name);

// Copies every tag of the input container but those describing its encoding
// onto the output container, in input order; the "timecode" tag only when
// `with_timecode` (MOV and MP4 would otherwise write a timecode track for it).
Status copy_container_tags(const AVFormatContext& input, AVFormatContext& output,
                           bool with_timecode = true);

}  // namespace vantor::video
