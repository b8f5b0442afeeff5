#include "video/encoder/output_lines.hpp"

#include <fmt/format.h>

namespace vantor::video {

std::string audio_copy_line(std::uint64_t input_index, std::string_view codec_name)
{
    return fmt::format("Audio stream #{}: copy (codec: {})", input_index, codec_name);
}

std::string encoded_frames_line(std::uint32_t frames)
{
    return fmt::format("Encoded {} frames", frames);
}

}  // namespace vantor::video
