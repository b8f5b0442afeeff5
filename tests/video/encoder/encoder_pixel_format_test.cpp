/*
 * Checks how the pixel format for the encoder follows from codec, picture size and the format
 * chosen beforehand. One table drives one function, with the rows differing in a single property
 * where possible.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "video/encoder/encoder_pixel_format.hpp"

namespace vantor::video {
namespace {

TEST(EncoderPixelFormat, odd_sized_h264_keeps_the_bit_depth_in_444_and_av1_keeps_420)
{
    struct Case {
        const char* encoder;
        std::uint32_t width;
        std::uint32_t height;
        AVPixelFormat chosen;
        AVPixelFormat expected;
    };
    // 4:2:0 chroma covers two pixels each way, so one odd side is enough to move libx264 to 4:4:4,
    // at 8 or 10 bits as before.
    const Case cases[] = {
        {"libx264", 160, 120, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
        {"libx264", 161, 120, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P},
        {"libx264", 160, 121, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P},
        {"libx264", 161, 121, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P10LE},
        {"libx264", 160, 120, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
        {"libaom-av1", 161, 121, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
        {"libaom-av1", 161, 121, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoder_pixel_format(c.encoder, c.width, c.height, c.chosen), c.expected)
            << c.encoder << " " << c.width << "x" << c.height;
}

}  // namespace
}  // namespace vantor::video
