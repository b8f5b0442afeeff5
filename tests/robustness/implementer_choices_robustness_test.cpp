// Choices the program makes where its rules leave the outcome open, checked
// where no other suite does: a grey buffer that cannot be allocated ends the
// conversion with FFmpeg's error instead of a crash or a silent skip. (The
// read-error bound, empty maps and the frame length without a frame rate are
// covered by the packet reader tests, the engine tests and the unusual-input
// cases of this suite.)
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "av/handles.hpp"
#include "pipeline/grey_converter.hpp"

namespace vantor::pipeline {
namespace {

TEST(GreyBuffer, a_buffer_too_large_to_allocate_is_an_error_of_the_conversion)
{
    // 20000 x 20000 is a valid picture for the scaler, but larger than
    // FFmpeg allows for a single image buffer.
    constexpr int side_px = 20000;
    auto made = GreyConverter::create(side_px, side_px, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(made.ok()) << made.error().message();

    // The size check comes before the conversion reads any sample, so the
    // decoded frame needs no pixels of its own.
    const av::FramePtr decoded = av::make_frame();
    decoded->format = AV_PIX_FMT_YUV420P;
    decoded->width = side_px;
    decoded->height = side_px;
    const av::FramePtr grey = av::make_frame();

    const Status converted = made->convert(*decoded, *grey);
    ASSERT_FALSE(converted.ok());
    char einval[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(AVERROR(EINVAL), einval, sizeof einval);
    EXPECT_EQ(converted.error().message(), einval);
    EXPECT_EQ(grey->data[0], nullptr) << "no partial buffer is left behind";
}

}  // namespace
}  // namespace vantor::pipeline
