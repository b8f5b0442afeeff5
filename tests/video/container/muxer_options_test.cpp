/*
 * Checks which muxer names make muxer_options return the single pair movflags=+faststart and which
 * get an empty list; the name has to match exactly, case included.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "video/container/muxer_options.hpp"

namespace vantor::video {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

TEST(MuxerOptions, mp4_family_files_get_their_index_at_the_front_and_others_nothing)
{
    // The plus sign adds the flag to those the muxer already has; without it the value would
    // replace them.
    const Options faststart = {{"movflags", "+faststart"}};
    const struct {
        const char* muxer;
        Options expected;
    } cases[] = {
        {"mp4", faststart}, {"mov", faststart}, {"ipod", faststart}, {"matroska", {}},
        {"webm", {}},       {"ismv", {}},       {"mpegts", {}},      {"", {}},
        {"MP4", {}},  // FFmpeg's muxer names are lower case; nothing else is one
    };
    for (const auto& c : cases)
        EXPECT_EQ(muxer_options(c.muxer), c.expected) << c.muxer;
}

}  // namespace
}  // namespace vantor::video
