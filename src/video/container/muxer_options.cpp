#include "video/container/muxer_options.hpp"

#include <algorithm>
#include <array>

namespace vantor::video {

std::vector<std::pair<std::string, std::string>> muxer_options(std::string_view muxer_name)
{
    // "ipod" writes .m4v, an MP4 under another name. Fragmented flavours
    // (ismv) are left alone: faststart does not apply to them.
    constexpr std::array<std::string_view, 3> progressive_mp4 = {"mp4", "mov", "ipod"};
    if (std::find(progressive_mp4.begin(), progressive_mp4.end(), muxer_name) ==
        progressive_mp4.end())
        return {};
    return {{"movflags", "+faststart"}};
}

}  // namespace vantor::video
