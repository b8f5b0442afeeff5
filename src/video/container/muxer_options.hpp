// Options handed to the output muxer when the header is written. MP4 and MOV
// files get their index (the moov box) moved to the front once the file is
// complete, so a browser or player can start before it has the whole file.
// Pure: the choice depends only on the muxer's name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::video {

// The named options for FFmpeg's muxer `muxer_name` ("mp4", "mov",
// "matroska", ...), in the order they are set; none for most muxers.
std::vector<std::pair<std::string, std::string>> muxer_options(std::string_view muxer_name);

}  // namespace vantor::video
