#include <gtest/gtest.h>

#include "video/encoder/output_lines.hpp"

namespace vantor::video {
namespace {

TEST(OutputLines, name_the_copied_stream_and_the_frame_count)
{
    EXPECT_EQ(audio_copy_line(1, "AAC"), "Audio stream #1: copy (codec: AAC)");
    EXPECT_EQ(audio_copy_line(3, "PCM_S16LE"), "Audio stream #3: copy (codec: PCM_S16LE)");
    EXPECT_EQ(encoded_frames_line(0), "Encoded 0 frames");
    EXPECT_EQ(encoded_frames_line(4294967295u), "Encoded 4294967295 frames");
}

}  // namespace
}  // namespace vantor::video
