/*
 * Checks the step between decoder and encoder: FrameConverter brings a decoded picture to the size
 * and pixel format the encoder was opened with, and prepare_encoder_frame adds the timestamp,
 * picture type and regions of interest. Most tests paint a flat or patterned picture, convert it
 * and measure how far the samples lie from the expected value. Pictures already in the target
 * layout must come through exactly or nearly so, and range tags must agree with the samples. The
 * decoded frame is input only, so the last tests also look at what must not pass from it to the
 * encoder.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "av/handles.hpp"
#include "support/picture_layout.hpp"
#include "video/encoder/encoder_frame.hpp"
#include "video/encoder/test_pictures.hpp"

namespace vantor::video {
namespace {

// Largest distance of any sample of a YUV420P plane from `expected`.
int plane_deviation(const AVFrame& frame, int plane, int expected)
{
    // Chroma planes have half the size, rounded up: a luma width of 5 has 3 chroma samples, and
    // plain halving would leave the last column unchecked.
    const int w = plane == 0 ? frame.width : (frame.width + 1) / 2;
    const int h = plane == 0 ? frame.height : (frame.height + 1) / 2;
    int worst = 0;
    // Rows are found through linesize, not width, because FFmpeg may pad each row; the padding
    // itself is never compared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            worst = std::max(worst,
                             std::abs(frame.data[plane][y * frame.linesize[plane] + x] - expected));
    return worst;
}

// Source and target share format and size here, so there is nothing to rescale and each sample has
// to be equal, with no tolerance. The pattern would also show a shifted row or swapped plane,
// which a flat picture would hide.
TEST(FrameConverter, copies_yuv420p_of_the_right_size_exactly_with_its_properties)
{
    FrameConverter converter(64, 48);
    av::FramePtr decoded = patterned_yuv420p(64, 48);
    decoded->sample_aspect_ratio = AVRational{4, 3};
    decoded->color_range = AVCOL_RANGE_MPEG;
    decoded->colorspace = AVCOL_SPC_BT709;

    auto converted = converter.convert(*decoded);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    const AVFrame& out = *converted.value();
    EXPECT_TRUE(test::has_padded_layout(out));
    EXPECT_EQ(out.format, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 48);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? 64 : 32;
        const int h = plane == 0 ? 48 : 24;
        // Each frame is stepped by its own linesize, as the two may be padded differently.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out.data[plane][y * out.linesize[plane] + x],
                          decoded->data[plane][y * decoded->linesize[plane] + x])
                    << "plane " << plane << " at " << x << "," << y;
    }
    EXPECT_EQ(out.sample_aspect_ratio.num, 4);
    EXPECT_EQ(out.sample_aspect_ratio.den, 3);
    EXPECT_EQ(out.colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(out.color_range, AVCOL_RANGE_MPEG);
}

// YUVJ420P has the memory layout of YUV420P and differs only in implying full range. The output
// format no longer says so, which leaves color_range as the one place that does. The extreme
// samples show that nothing was squeezed into limited range, where luma 0 would become 16 and
// chroma 255 about 240.
TEST(FrameConverter, full_range_yuvj420p_keeps_its_samples_and_range)
{
    FrameConverter converter(64, 48);
    av::FramePtr decoded = flat_picture(AV_PIX_FMT_YUVJ420P, 64, 48, {0, 255, 3});
    decoded->color_range = AVCOL_RANGE_JPEG;
    auto converted = converter.convert(*decoded);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    const AVFrame& out = *converted.value();
    EXPECT_TRUE(test::has_padded_layout(out));
    EXPECT_EQ(out.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(plane_deviation(out, 0, 0), 0);
    EXPECT_EQ(plane_deviation(out, 1, 255), 0);
    EXPECT_EQ(plane_deviation(out, 2, 3), 0);
    EXPECT_EQ(out.color_range, AVCOL_RANGE_JPEG);
}

// Ten-bit samples are divided by four, so 400, 512 and 300 become 100, 128 and 75. Flat pictures
// make the expected value independent of how chroma is resampled or the picture scaled, so one
// number per plane is enough for 4:4:4, 4:2:2 and other sizes alike.
TEST(FrameConverter, other_layouts_and_depths_become_8_bit_yuv420p)
{
    struct Case {
        AVPixelFormat format;
        int width;
        int height;
        // One value per plane of the source format; grey has a single plane, and its output chroma
        // is expected at the neutral 128.
        std::vector<int> values;
        // Unspecified input stays unspecified for YUV, but RGB and untagged grey come out with a
        // definite range, which is why out_range is listed separately.
        AVColorRange range;  // the decoded frame's tag
        int y, u, v;         // expected 8-bit samples
        AVColorRange out_range;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P10LE,
         64,
         48,
         {400, 512, 300},
         AVCOL_RANGE_MPEG,
         100,
         128,
         75,
         AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV444P,
         64,
         48,
         {100, 60, 200},
         AVCOL_RANGE_MPEG,
         100,
         60,
         200,
         AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV422P,
         64,
         48,
         {100, 60, 200},
         AVCOL_RANGE_UNSPECIFIED,
         100,
         60,
         200,
         AVCOL_RANGE_UNSPECIFIED},
        {AV_PIX_FMT_YUV422P10LE,
         64,
         48,
         {400, 240, 800},
         AVCOL_RANGE_MPEG,
         100,
         60,
         200,
         AVCOL_RANGE_MPEG},
        // Full range stays full range: black is 0, not lifted to 16.
        {AV_PIX_FMT_YUVJ422P,
         64,
         48,
         {0, 128, 128},
         AVCOL_RANGE_JPEG,
         0,
         128,
         128,
         AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_YUV444P,
         64,
         48,
         {0, 128, 128},
         AVCOL_RANGE_JPEG,
         0,
         128,
         128,
         AVCOL_RANGE_JPEG},
        // RGB becomes limited range: mid grey 128 -> 16 + 219 * 128 / 255.
        {AV_PIX_FMT_RGB24,
         64,
         48,
         {128, 128, 128},
         AVCOL_RANGE_UNSPECIFIED,
         126,
         128,
         128,
         AVCOL_RANGE_MPEG},
        // Grey is full range unless tagged limited; either way it keeps its samples.
        {AV_PIX_FMT_GRAY8, 64, 48, {200}, AVCOL_RANGE_UNSPECIFIED, 200, 128, 128, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_GRAY8, 64, 48, {200}, AVCOL_RANGE_MPEG, 200, 128, 128, AVCOL_RANGE_MPEG},
        // A size change is scaled to the size the encoder was opened with.
        {AV_PIX_FMT_YUV420P,
         128,
         96,
         {90, 100, 110},
         AVCOL_RANGE_MPEG,
         90,
         100,
         110,
         AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV444P10LE,
         30,
         20,
         {400, 512, 300},
         AVCOL_RANGE_MPEG,
         100,
         128,
         75,
         AVCOL_RANGE_MPEG},
    };
    // One converter for all cases: its cached scaler must follow every change.
    FrameConverter converter(64, 48);
    for (const Case& c : cases) {
        // Names the pixel format in any failure below, as the loop gives no other hint of the
        // case.
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        av::FramePtr decoded = flat_picture(c.format, c.width, c.height, c.values);
        // Set for each case, even to unspecified, because the tag decides the result: the same
        // YUV444P layout occurs both as limited and as full range.
        decoded->color_range = c.range;
        auto converted = converter.convert(*decoded);
        ASSERT_TRUE(converted.ok()) << converted.error().message();
        const AVFrame& out = *converted.value();
        EXPECT_TRUE(test::has_padded_layout(out));
        EXPECT_EQ(out.format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(out.width, 64);
        EXPECT_EQ(out.height, 48);
        // Bit-depth reduction may dither by one step.
        EXPECT_LE(plane_deviation(out, 0, c.y), 1);
        EXPECT_LE(plane_deviation(out, 1, c.u), 1);
        EXPECT_LE(plane_deviation(out, 2, c.v), 1);
        EXPECT_EQ(out.color_range, c.out_range);
    }
}

// Largest distance of any sample of a 16-bit-per-sample 4:2:0 plane from `expected`.
int plane_deviation_16(const AVFrame& frame, int plane, int expected)
{
    // Counts samples, not bytes, with the same rounding up of chroma as in plane_deviation.
    const int w = plane == 0 ? frame.width : (frame.width + 1) / 2;
    const int h = plane == 0 ? frame.height : (frame.height + 1) / 2;
    int worst = 0;
    for (int y = 0; y < h; ++y) {
        // linesize counts bytes, so the row is found on the byte pointer before samples are put
        // together.
        const std::uint8_t* row = frame.data[plane] + y * frame.linesize[plane];
        // Two bytes make a sample, the low one first: 401 is stored as 145 and 1, and 145 + 1 *
        // 256 gives 401 again. Reading bytes also avoids depending on the byte order of the
        // machine.
        for (int x = 0; x < w; ++x)
            worst = std::max(worst, std::abs((row[2 * x] | (row[2 * x + 1] << 8)) - expected));
    }
    return worst;
}

// Eight-bit samples are multiplied by four on the way up, so 100, 60 and 200 become 400, 240 and
// 800, and full-range chroma 128 becomes 512. The range tag goes through unchanged for each of
// these sources.
TEST(FrameConverter, a_10_bit_encoder_gets_10_bit_yuv420p_from_any_source)
{
    struct Case {
        AVPixelFormat format;
        std::vector<int> values;
        AVColorRange range;
        int y, u, v;  // expected 10-bit samples
        AVColorRange out_range;
    };
    const Case cases[] = {
        // The encoder's own layout is copied exactly.
        {AV_PIX_FMT_YUV420P10LE,
         {401, 513, 299},
         AVCOL_RANGE_MPEG,
         401,
         513,
         299,
         AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV420P10LE, {0, 1023, 3}, AVCOL_RANGE_JPEG, 0, 1023, 3, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_YUV422P10LE,
         {400, 240, 800},
         AVCOL_RANGE_MPEG,
         400,
         240,
         800,
         AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV420P, {100, 60, 200}, AVCOL_RANGE_MPEG, 400, 240, 800, AVCOL_RANGE_MPEG},
        // Full-range 8-bit stays full range: black stays 0.
        {AV_PIX_FMT_YUVJ420P, {0, 128, 128}, AVCOL_RANGE_JPEG, 0, 512, 512, AVCOL_RANGE_JPEG},
    };
    // The third argument selects the encoder's format; the converters built without it produce
    // 8-bit YUV420P.
    FrameConverter converter(64, 48, AV_PIX_FMT_YUV420P10LE);
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        av::FramePtr decoded = flat_picture(c.format, 64, 48, c.values);
        decoded->color_range = c.range;
        auto converted = converter.convert(*decoded);
        ASSERT_TRUE(converted.ok()) << converted.error().message();
        const AVFrame& out = *converted.value();
        EXPECT_TRUE(test::has_padded_layout(out));
        EXPECT_EQ(out.format, AV_PIX_FMT_YUV420P10LE);
        // Four steps of 10 bits equal one step of 8 bits, the same tolerance as in the 8-bit test.
        EXPECT_LE(plane_deviation_16(out, 0, c.y), 4);
        EXPECT_LE(plane_deviation_16(out, 1, c.u), 4);
        EXPECT_LE(plane_deviation_16(out, 2, c.v), 4);
        EXPECT_EQ(out.color_range, c.out_range);
    }
}

// A flat picture cannot show whether scaling moves or mirrors the content, so this one has an
// edge. It lies at column 64 of 128 and should land at column 32 of 64.
TEST(FrameConverter, scaling_keeps_the_picture_in_place)
{
    // Left half dark, right half bright at twice the size.
    av::FramePtr decoded = flat_picture(AV_PIX_FMT_YUV420P, 128, 96, {20, 128, 128});
    // Only luma is repainted; chroma keeps the neutral 128.
    for (int y = 0; y < 96; ++y)
        for (int x = 64; x < 128; ++x)
            decoded->data[0][y * decoded->linesize[0] + x] = 220;
    FrameConverter converter(64, 48);
    auto converted = converter.convert(*decoded);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    const AVFrame& out = *converted.value();
    for (int y = 0; y < 48; ++y) {
        // Columns 2 and 61 lie far from the edge at 32, where the scaler's filter may blend both
        // halves or overshoot, so a small tolerance is enough.
        EXPECT_NEAR(out.data[0][y * out.linesize[0] + 2], 20, 2);
        EXPECT_NEAR(out.data[0][y * out.linesize[0] + 61], 220, 2);
    }
}

// The frame states a format and size but is given no sample buffers. The converter has to return
// an error instead of reading from them, with the source's format and size in the message and
// FFmpeg's own text kept apart as the cause.
TEST(FrameConverter, refuses_a_frame_without_a_picture)
{
    av::FramePtr decoded = av::make_frame();
    decoded->format = AV_PIX_FMT_YUV420P;
    decoded->width = 64;
    decoded->height = 48;
    FrameConverter converter(64, 48);
    auto converted = converter.convert(*decoded);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().message(),
              "Cannot convert decoded frame (yuv420p 64x48) to yuv420p");
    ASSERT_EQ(converted.error().causes().size(), 1u);
    EXPECT_EQ(converted.error().causes()[0], "Invalid argument");
}

// The timestamp comes from the caller even if the frame has none or another one: no timestamp with
// 5 given yields 5, and 0 with 9 given yields 9.
TEST(PrepareEncoderFrame, takes_the_given_timestamp_and_key_flag_and_drops_field_order)
{
    struct Case {
        std::int64_t decoded_pts;
        std::int64_t pts;
        bool key_frame;
        AVPictureType expected_type;
    };
    const Case cases[] = {{1024, 1024, false, AV_PICTURE_TYPE_NONE},
                          {AV_NOPTS_VALUE, 5, true, AV_PICTURE_TYPE_I},
                          {0, 9, false, AV_PICTURE_TYPE_NONE}};
    FrameConverter converter(64, 48);
    for (const Case& c : cases) {
        av::FramePtr decoded = patterned_yuv420p(64, 48);
        decoded->pts = c.decoded_pts;
        decoded->pict_type = AV_PICTURE_TYPE_I;
        decoded->interlaced_frame = 1;
        decoded->top_field_first = 1;
        auto prepared = prepare_encoder_frame(converter, *decoded, c.pts,
                                              FrameGuidance{.key_frame = c.key_frame});
        ASSERT_TRUE(prepared.ok()) << prepared.error().message();
        const AVFrame& out = *prepared.value();
        EXPECT_EQ(out.pts, c.pts);
        EXPECT_EQ(out.pict_type, c.expected_type);
        EXPECT_EQ(out.interlaced_frame, 0);
        EXPECT_EQ(out.top_field_first, 0);
        // The decoded frame is left as it was.
        EXPECT_EQ(decoded->pict_type, AV_PICTURE_TYPE_I);
        // The properties are changed on the output frame only; writing them through to the decoded
        // frame would spoil it for any later use.
        EXPECT_EQ(decoded->interlaced_frame, 1);
        EXPECT_EQ(decoded->pts, c.decoded_pts);
    }
}

// The span points into the frame's side data, so it is valid only while the frame lives. A frame
// without such data gives an empty span; otherwise the count is the block's size in bytes divided
// by that of one region, so two regions give 2.
std::span<const AVRegionOfInterest> regions_of(const AVFrame& frame)
{
    const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_REGIONS_OF_INTEREST);
    if (side == nullptr)
        return {};
    return {reinterpret_cast<const AVRegionOfInterest*>(side->data),
            side->size / sizeof(AVRegionOfInterest)};
}

TEST(PrepareEncoderFrame, carries_exactly_the_given_regions)
{
    // Both regions cover the same rows and differ in columns and in the sign of the offset, so a
    // swapped order would be noticed. The offsets are fractions, 150/1000 being 0.15; in FFmpeg a
    // positive one means coarser quantisation and a negative one finer.
    const std::vector<AVRegionOfInterest> regions = {
        {.self_size = sizeof(AVRegionOfInterest),
         .top = 0,
         .bottom = 16,
         .left = 0,
         .right = 16,
         .qoffset = {150, 1000}},
        {.self_size = sizeof(AVRegionOfInterest),
         .top = 0,
         .bottom = 16,
         .left = 16,
         .right = 32,
         .qoffset = {-150, 1000}},
    };
    FrameConverter converter(64, 48);
    FrameConverter converter_10_bit(64, 48, AV_PIX_FMT_YUV420P10LE);
    // The 8-bit source already has the layout of the first converter and must be converted for the
    // second, so regions are checked on both ways through.
    for (FrameConverter* target : {&converter, &converter_10_bit}) {
        for (const bool with_regions : {false, true}) {
            SCOPED_TRACE(with_regions);
            // The decoded frame's own list never reaches the encoder.
            av::FramePtr decoded = patterned_yuv420p(64, 48);
            // This list has to disappear in both rounds: without regions from the caller the
            // result is empty, and with them it holds exactly the caller's two, neither merged
            // with this one nor replaced by it.
            ASSERT_NE(av_frame_new_side_data(decoded.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST, 28),
                      nullptr);
            FrameGuidance guidance;
            if (with_regions)
                guidance.regions = regions;
            auto prepared = prepare_encoder_frame(*target, *decoded, 0, guidance);
            ASSERT_TRUE(prepared.ok()) << prepared.error().message();
            const auto carried = regions_of(*prepared.value());
            // Has to stop the test on failure, because the loop below uses the carried count to
            // index regions.
            ASSERT_EQ(carried.size(), with_regions ? regions.size() : 0u);
            for (std::size_t i = 0; i < carried.size(); ++i) {
                EXPECT_EQ(carried[i].left, regions[i].left);
                EXPECT_EQ(carried[i].right, regions[i].right);
                EXPECT_EQ(carried[i].qoffset.num, regions[i].qoffset.num);
                EXPECT_EQ(carried[i].qoffset.den, 1000);
            }
        }
    }
}

}  // namespace
}  // namespace vantor::video
