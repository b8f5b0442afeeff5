/*
 * Tests that `make_picture` pads and zeroes its buffers, that it reports an impossible size, and
 * that the sources allocate picture buffers nowhere else. The first test runs every format at
 * every size and uses `padding_bytes` to find what lies outside the pixels. The last one searches
 * the source tree as text.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "av/picture.hpp"
#include "support/picture_layout.hpp"

namespace vantor::av {
namespace {

// Every byte of the buffer that lies outside the visible samples.
std::vector<std::uint8_t> padding_bytes(const AVFrame& frame)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // One flag per byte of `buf[0]`, so the planes must all lie in that one buffer; the offsets
    // below are counted from its start.
    std::vector<bool> visible(frame.buf[0]->size, false);
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame.data[plane] != nullptr; ++plane) {
        const bool chroma = (plane == 1 || plane == 2) && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        // Rounded up, so an odd height keeps its last chroma row: 121 rows of YUV420P have 61
        // chroma rows. NV12's interleaved plane 1 counts as chroma too.
        const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
        const int line_bytes = av_image_get_linesize(format, frame.width, plane);
        for (int y = 0; y < rows; ++y) {
            const std::ptrdiff_t at =
                frame.data[plane] - frame.buf[0]->data + y * frame.linesize[plane];
            // Marks only the bytes that hold samples; the rest of `linesize` stays unmarked and is
            // checked as padding.
            std::fill_n(visible.begin() + at, line_bytes, true);
        }
    }
    std::vector<std::uint8_t> padding;
    // What remains is the line ends, gaps between planes and bytes before the first or after the
    // last.
    for (std::size_t i = 0; i < visible.size(); ++i)
        if (!visible[i])
            padding.push_back(frame.buf[0]->data[i]);
    return padding;
}

TEST(Picture, lines_and_planes_are_aligned_and_everything_outside_the_pixels_is_zero)
{
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_GRAY8,   AV_PIX_FMT_RGB24,       AV_PIX_FMT_NV12};
    // The odd sizes leave partial chroma samples and lines that need padding.
    const std::pair<int, int> sizes[] = {{1, 1}, {64, 64}, {161, 121}, {33, 17}, {1920, 1080}};
    for (const AVPixelFormat format : formats) {
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(testing::Message()
                         << av_get_pix_fmt_name(format) << " " << width << "x" << height);
            // A buffer of the same size freed dirty first, so that reused memory shows.
            {
                auto dirty = make_picture(format, width, height);
                ASSERT_TRUE(dirty.ok()) << dirty.error().message();
                std::memset(dirty.value()->buf[0]->data, 0xa5, dirty.value()->buf[0]->size);
            }
            auto picture = make_picture(format, width, height);
            ASSERT_TRUE(picture.ok()) << picture.error().message();
            const AVFrame& frame = *picture.value();
            EXPECT_TRUE(test::has_padded_layout(frame));
            // Stops at the first byte that is not zero, rather than reporting thousands.
            for (const std::uint8_t byte : padding_bytes(frame))
                ASSERT_EQ(byte, 0);
        }
    }
}

TEST(Picture, an_impossible_size_is_the_libraries_error)
{
    // Only the width is impossible here; the format and height are valid.
    auto picture = make_picture(AV_PIX_FMT_YUV420P, 0, 16);
    ASSERT_FALSE(picture.ok());
    EXPECT_FALSE(picture.error().message().empty());
}

// Pictures allocated any other way get FFmpeg's 32-byte default lines, which
// AVX-512 code in the encoders reads past.
TEST(Picture, no_other_code_allocates_picture_buffers)
{
    const std::filesystem::path sources = VANTOR_SOURCE_DIR;
    std::vector<std::string> offenders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
            continue;
        // Matched by file name alone, in whatever directory it lies.
        if (entry.path().filename() == "picture.cpp")
            continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        // A plain text search, so a mention in a comment or string counts as well. Finds are
        // collected so that one run names them all.
        for (const char* call : {"av_frame_get_buffer", "av_image_alloc"})
            if (text.str().find(call) != std::string::npos)
                offenders.push_back(entry.path().string() + ": " + call);
    }
    EXPECT_TRUE(offenders.empty()) << testing::PrintToString(offenders);
}

}  // namespace
}  // namespace vantor::av
