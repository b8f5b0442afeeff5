// The lines that tell the user what the output gets: one per copied audio
// stream and the frame count at the end. Pure text; the caller prints them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::video {

// "Audio stream #{input index}: copy (codec: {codec name})" (no newline).
std::string audio_copy_line(std::uint64_t input_index, std::string_view codec_name);

// "Encoded {frames} frames" (no newline).
std::string encoded_frames_line(std::uint32_t frames);

}  // namespace vantor::video
