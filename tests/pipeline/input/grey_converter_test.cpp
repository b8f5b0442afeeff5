/*
 * Exercises a converter that turns decoded frames into 8-bit grey pictures. A converter is created
 * for one size and pixel format; convert() then takes a decoded frame and a grey frame, gives the
 * grey frame a buffer if it has none, and refuses frames that do not match. Simple luma patterns
 * are used where the right answer can be worked out by hand, and noise where swscale supplies the
 * expected bytes. The converter works either through a luma table or through swscale, and the
 * results must be the same bytes on both paths.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "pipeline/input/grey_converter.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "support/picture_layout.hpp"

namespace vantor::pipeline {
namespace {

// A decoded-looking frame: luma from `luma_at(x, y)`, neutral chroma.
template <typename LumaAt>
av::FramePtr yuv_frame(AVPixelFormat format, int width, int height, LumaAt luma_at)
{
    // Returns null when the buffer cannot be allocated. The format must have 8-bit luma in plane 0
    // and chroma in planes 1 and 2, because the loops below write to exactly those planes.
    av::FramePtr frame = av::make_frame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = luma_at(x, y);
    // The shift rounds up, so an odd luma height still gets its last chroma row: 45 rows at 4:2:0
    // have 23 chroma rows, not 22.
    const int chroma_height = AV_CEIL_RSHIFT(height, av_pix_fmt_desc_get(format)->log2_chroma_h);
    for (int plane = 1; plane < 3; ++plane)
        std::memset(frame->data[plane], 128,
                    static_cast<std::size_t>(frame->linesize[plane]) *
                        static_cast<std::size_t>(chroma_height));
    return frame;
}

std::vector<std::uint8_t> grey_row(const AVFrame& grey, int y)
{
    // Rows are linesize bytes apart, which can be more than the width. Copying only width bytes
    // keeps the padding, whose content is not defined, out of comparisons. The caller must keep y
    // within the picture.
    const std::uint8_t* row = grey.data[0] + y * grey.linesize[0];
    return {row, row + grey.width};
}

TEST(GreyConverter, stretches_limited_range_luma_into_an_aligned_grey_picture)
{
    // A width of 70 is not a multiple of the usual alignments, so the rows of the grey picture
    // need padding.
    auto converter = GreyConverter::create(70, 46, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(converter.ok()) << converter.error().message();
    // Left half at black level 16, right half at white level 235.
    const auto decoded = yuv_frame(AV_PIX_FMT_YUV420P, 70, 46,
                                   [](int x, int) { return std::uint8_t(x < 35 ? 16 : 235); });
    ASSERT_TRUE(decoded);
    const av::FramePtr grey = av::make_frame();

    ASSERT_TRUE(converter->convert(*decoded, *grey).ok());
    EXPECT_EQ(grey->format, AV_PIX_FMT_GRAY8);
    EXPECT_EQ(grey->width, 70);
    EXPECT_EQ(grey->height, 46);
    EXPECT_TRUE(test::has_padded_layout(*grey));
    // Limited range maps 16..235 onto 0..255 by (luma - 16) * 255 / 219, so 16 becomes 0 and 235
    // becomes 255.
    std::vector<std::uint8_t> expected(70, 255);
    std::fill(expected.begin(), expected.begin() + 35, std::uint8_t{0});
    for (int y = 0; y < 46; ++y)
        ASSERT_EQ(grey_row(*grey, y), expected) << "row " << y;
}

TEST(GreyConverter, later_conversions_reuse_the_grey_buffer)
{
    auto converter = GreyConverter::create(64, 48, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(converter.ok());
    const auto black =
        yuv_frame(AV_PIX_FMT_YUV420P, 64, 48, [](int, int) { return std::uint8_t{16}; });
    const auto white =
        yuv_frame(AV_PIX_FMT_YUV420P, 64, 48, [](int, int) { return std::uint8_t{235}; });
    const av::FramePtr grey = av::make_frame();

    ASSERT_TRUE(converter->convert(*black, *grey).ok());
    // Remembered so that the second conversion can be shown to write into the same memory instead
    // of allocating again.
    const std::uint8_t* buffer = grey->data[0];
    // The last row is checked because it would still hold old bytes if a conversion stopped early.
    EXPECT_EQ(grey_row(*grey, 47), std::vector<std::uint8_t>(64, 0));
    ASSERT_TRUE(converter->convert(*white, *grey).ok());
    EXPECT_EQ(grey->data[0], buffer);
    EXPECT_EQ(grey_row(*grey, 47), std::vector<std::uint8_t>(64, 255));
}

TEST(GreyConverter, refuses_a_frame_that_differs_from_its_input_and_writes_nothing)
{
    struct Case {
        const char* what;
        AVPixelFormat format;
        int width;
        int height;
    };
    // Each case changes one property of the 64x48 4:2:0 input and leaves the others as they were,
    // so each check has to work by itself.
    const Case cases[] = {
        {"wider", AV_PIX_FMT_YUV420P, 96, 48},
        {"taller", AV_PIX_FMT_YUV420P, 64, 64},
        {"other pixel format", AV_PIX_FMT_YUV444P, 64, 48},
    };
    auto converter = GreyConverter::create(64, 48, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(converter.ok());
    const auto first =
        yuv_frame(AV_PIX_FMT_YUV420P, 64, 48, [](int, int) { return std::uint8_t{16}; });
    const av::FramePtr grey = av::make_frame();
    // Fills the grey picture with 0. The refused frames below are white and would turn it to 255,
    // so any write by a refused conversion would show.
    ASSERT_TRUE(converter->convert(*first, *grey).ok());

    for (const auto& c : cases) {
        const auto changed =
            yuv_frame(c.format, c.width, c.height, [](int, int) { return std::uint8_t{235}; });
        ASSERT_TRUE(changed) << c.what;
        const Status status = converter->convert(*changed, *grey);
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error().message(), av::error_text(AVERROR_INPUT_CHANGED)) << c.what;
        EXPECT_EQ(grey_row(*grey, 0), std::vector<std::uint8_t>(64, 0)) << c.what;
    }

    // A grey frame that has no buffer yet is not given one either.
    const av::FramePtr fresh = av::make_frame();
    // Refusal has to come before the allocation, or the caller would be left with a buffer that
    // holds no picture.
    const auto wider =
        yuv_frame(AV_PIX_FMT_YUV420P, 96, 48, [](int, int) { return std::uint8_t{16}; });
    ASSERT_FALSE(converter->convert(*wider, *fresh).ok());
    EXPECT_EQ(fresh->data[0], nullptr);
}

TEST(GreyConverter, refuses_a_grey_frame_of_another_size)
{
    auto converter = GreyConverter::create(64, 48, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(converter.ok());
    const auto decoded =
        yuv_frame(AV_PIX_FMT_YUV420P, 64, 48, [](int, int) { return std::uint8_t{16}; });
    const av::FramePtr grey = av::make_frame();
    // The grey frame already owns a buffer of half the converter's width. Writing 64 pixels per
    // row into it would overrun the rows, so the conversion must report the mismatch, and the
    // decoded frame is valid so that nothing else can be the cause.
    grey->format = AV_PIX_FMT_GRAY8;
    grey->width = 32;
    grey->height = 48;
    ASSERT_GE(av_frame_get_buffer(grey.get(), 32), 0);

    const Status status = converter->convert(*decoded, *grey);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), av::error_text(AVERROR_OUTPUT_CHANGED));
}

TEST(GreyConverter, creation_fails_with_the_invalid_data_cause)
{
    struct Case {
        const char* what;
        std::uint32_t width;
        std::uint32_t height;
        AVPixelFormat format;
    };
    // The sizes arrive as unsigned 32-bit values while swscale takes int. 0x80000000 is
    // 2147483648, one more than the largest int, and would turn negative if it were simply cast.
    const Case cases[] = {
        {"no pixel format", 64, 48, AV_PIX_FMT_NONE},
        {"no picture", 0, 48, AV_PIX_FMT_YUV420P},
        {"width beyond int", 0x80000000u, 48, AV_PIX_FMT_YUV420P},
    };
    for (const auto& c : cases) {
        auto converter = GreyConverter::create(c.width, c.height, c.format);
        ASSERT_FALSE(converter.ok()) << c.what;
        EXPECT_EQ(converter.error().message(), "Failed to create scaler") << c.what;
        // The message is the same for each bad input; the FFmpeg error is kept apart as the single
        // cause.
        EXPECT_EQ(converter.error().causes(),
                  std::vector<std::string>{av::error_text(AVERROR_INVALIDDATA)})
            << c.what;
    }
}

// A frame of `format` whose every byte, padding included, is fixed-seed noise.
av::FramePtr noise_frame(AVPixelFormat format, int width, int height, std::mt19937& rng)
{
    // The generator is passed by reference, so successive frames continue one sequence and differ
    // from each other. Returns null when allocation fails.
    av::FramePtr frame = av::make_frame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    // The standard does not allow the distribution to produce 8-bit types, so it draws int and the
    // value is narrowed when stored.
    std::uniform_int_distribution<int> byte(0, 255);
    // Walking the reference-counted buffers instead of the planes covers any format without
    // knowing its layout. Unused entries of the array are null.
    for (const AVBufferRef* buffer : frame->buf)
        if (buffer != nullptr)
            for (std::size_t i = 0; i < buffer->size; ++i)
                buffer->data[i] = static_cast<std::uint8_t>(byte(rng));
    return frame;
}

// What swscale itself makes of `decoded`, with the converter's settings.
std::vector<std::vector<std::uint8_t>> swscale_grey(const AVFrame& decoded)
{
    const int w = decoded.width;
    const int h = decoded.height;
    // Source and destination have the same size, so only the pixel format changes. These settings
    // have to stay equal to the converter's, or the byte comparison loses its meaning.
    const av::SwsContextPtr scaler(sws_getContext(w, h, static_cast<AVPixelFormat>(decoded.format),
                                                  w, h, AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr,
                                                  nullptr, nullptr));
    const av::FramePtr grey = av::make_frame();
    grey->format = AV_PIX_FMT_GRAY8;
    grey->width = w;
    grey->height = h;
    // Failure is reported as an empty result, which the caller notices because the row count then
    // differs from the picture height.
    if (!scaler || av_frame_get_buffer(grey.get(), 32) < 0)
        return {};
    if (sws_scale(scaler.get(), decoded.data, decoded.linesize, 0, h, grey->data, grey->linesize) <
        0)
        return {};
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < h; ++y)
        rows.push_back(grey_row(*grey, y));
    return rows;
}

TEST(GreyConverter, gives_swscales_bytes_for_every_input_format_it_reads)
{
    const test::QuietFfmpegLog quiet;  // swscale warns about every full-range format
    // Odd sizes with padded rows, a picture too small for the luma table,
    // and one large enough for swscale's vector paths to run whole.
    const std::pair<int, int> sizes[] = {{70, 45}, {33, 17}, {8, 8}, {328, 242}};
    // The fixed seed makes a failing format fail again with the same bytes on the next run.
    std::mt19937 rng(2022);
    int formats_checked = 0;
    for (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_next(nullptr); desc != nullptr;
         desc = av_pix_fmt_desc_next(desc)) {
        const AVPixelFormat format = av_pix_fmt_desc_get_id(desc);
        // Formats that swscale cannot read have no reference result to compare with.
        if (sws_isSupportedInput(format) == 0)
            continue;
        ++formats_checked;
        for (const auto& [w, h] : sizes) {
            auto converter = GreyConverter::create(static_cast<std::uint32_t>(w),
                                                   static_cast<std::uint32_t>(h), format);
            if (!converter.ok())
                continue;  // swscale cannot convert this one at this size either
            const auto decoded = noise_frame(format, w, h, rng);
            ASSERT_TRUE(decoded) << desc->name;
            const auto expected = swscale_grey(*decoded);
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(h)) << desc->name;

            const av::FramePtr grey = av::make_frame();
            ASSERT_TRUE(converter->convert(*decoded, *grey).ok()) << desc->name;
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(grey_row(*grey, y), expected[static_cast<std::size_t>(y)])
                    << desc->name << " " << w << "x" << h << " row " << y
                    << (converter->uses_luma_table() ? " (luma table)" : " (swscale)");
        }
    }
    // Guards against a test that passes because it skipped nearly everything. The count goes up
    // before a converter is created, so it says how many formats swscale reads, not how many were
    // compared.
    EXPECT_GT(formats_checked, 100);
}

TEST(GreyConverter, converts_through_the_luma_table_where_luma_is_a_plane_of_bytes)
{
    const test::QuietFfmpegLog quiet;
    struct Case {
        AVPixelFormat format;
        int width;
        int height;
        bool table;
    };
    // The last row has a format that suits the table but only 14 * 14 = 196 pixels, below the 256
    // at which the table is used. The first row has 70 * 45 = 3150.
    const Case cases[] = {
        // Limited and full range, every subsampling, semi-planar, alpha, grey.
        {AV_PIX_FMT_YUV420P, 70, 45, true},
        {AV_PIX_FMT_YUVJ420P, 70, 45, true},
        {AV_PIX_FMT_YUV422P, 70, 45, true},
        {AV_PIX_FMT_YUVJ422P, 70, 45, true},
        {AV_PIX_FMT_YUV444P, 70, 45, true},
        {AV_PIX_FMT_YUVJ444P, 70, 45, true},
        {AV_PIX_FMT_YUV440P, 70, 46, true},
        {AV_PIX_FMT_YUV411P, 72, 45, true},
        {AV_PIX_FMT_YUV410P, 72, 44, true},
        {AV_PIX_FMT_NV12, 70, 46, true},
        {AV_PIX_FMT_NV21, 70, 46, true},
        {AV_PIX_FMT_YUVA420P, 70, 46, true},
        {AV_PIX_FMT_GRAY8, 70, 45, true},
        // Packed luma, deeper luma, RGB, and a picture of fewer than 256 pixels.
        {AV_PIX_FMT_YUYV422, 70, 45, false},
        {AV_PIX_FMT_YUV420P10LE, 70, 46, false},
        {AV_PIX_FMT_RGB24, 70, 45, false},
        {AV_PIX_FMT_YUV420P, 14, 14, false},
    };
    for (const auto& c : cases) {
        auto converter = GreyConverter::create(static_cast<std::uint32_t>(c.width),
                                               static_cast<std::uint32_t>(c.height), c.format);
        ASSERT_TRUE(converter.ok()) << av_get_pix_fmt_name(c.format);
        // Both paths give equal bytes, so a wrong choice of path would not show in the output and
        // has to be asked for directly.
        EXPECT_EQ(converter->uses_luma_table(), c.table) << av_get_pix_fmt_name(c.format);
    }
}

TEST(GreyConverter, a_grey_buffer_too_large_to_allocate_is_an_error_of_the_conversion)
{
    // 20000 x 20000 is a valid picture for the scaler, but larger than
    // FFmpeg allows for a single image buffer.
    constexpr int side_px = 20000;
    auto made = GreyConverter::create(side_px, side_px, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(made.ok()) << made.error().message();

    // The size check comes before the conversion reads any sample, so the
    // decoded frame needs no pixels of its own.
    const av::FramePtr decoded = av::make_frame();
    // Format and size must match the converter, otherwise the frame would be refused as changed
    // input before the grey buffer is attempted.
    decoded->format = AV_PIX_FMT_YUV420P;
    decoded->width = side_px;
    decoded->height = side_px;
    const av::FramePtr grey = av::make_frame();

    const Status converted = made->convert(*decoded, *grey);
    ASSERT_FALSE(converted.ok());
    // EINVAL is expected, not ENOMEM: the 400000000-pixel picture is refused for its size, so the
    // result does not depend on how much memory the machine has.
    char einval[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(AVERROR(EINVAL), einval, sizeof einval);
    EXPECT_EQ(converted.error().message(), einval);
    EXPECT_EQ(grey->data[0], nullptr) << "no partial buffer is left behind";
}

}  // namespace
}  // namespace vantor::pipeline
