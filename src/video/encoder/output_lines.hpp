// The lines that tell the user what the output gets: one per stream carried
// from the input besides the video, and the frame count at the end. Pure
// text; the caller prints them.
#pragma once

#include <cstdint>
#include <string>

#include "video/container/carried_streams.hpp"

namespace vantor::video {

// The line of one carried stream (no newline):
//   "Audio stream #1: copy (codec: AAC)"
//   "Subtitle stream #3: copy (codec: SUBRIP)"
//   "Subtitle stream #3: convert (codec: SUBRIP to MOV_TEXT)"
//   "Video stream #2: copy (codec: H264)", "Data stream #4: copy (codec: BIN_DATA)"
//   "Cover art #5: copy (codec: MJPEG)", "Cover art #5: attach (file: cover.jpg)"
//   "Attachment #6: copy (file: DejaVuSans.ttf)"
std::string carried_stream_line(const CarriedStream& stream);

// "Encoded {frames} frames" (no newline).
std::string encoded_frames_line(std::uint32_t frames);

}  // namespace vantor::video
