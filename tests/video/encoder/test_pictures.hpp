// Pictures made in memory for the encoder tests: flat fields in any pixel
// format and a YUV420P pattern with a distinct value at every sample.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "av/handles.hpp"

namespace vantor::video {

// A picture of `format` whose every component c holds values[c] (in the
// format's own bit depth), written through the format descriptor so that
// planar, packed and high-bit-depth layouts are all filled the same way.
inline av::FramePtr flat_picture(AVPixelFormat format, int width, int height,
                                 const std::vector<int>& values)
{
    av::FramePtr frame = av::make_frame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor& comp = desc->comp[c];
        const bool chroma = c == 1 || c == 2;
        const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
        const int plane_w = chroma && !rgb ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
        const int plane_h = chroma && !rgb ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        for (int y = 0; y < plane_h; ++y) {
            std::uint8_t* row = frame->data[comp.plane] + y * frame->linesize[comp.plane];
            for (int x = 0; x < plane_w; ++x) {
                std::uint8_t* at = row + x * comp.step + comp.offset;
                const int v = values[static_cast<std::size_t>(c)];
                at[0] = static_cast<std::uint8_t>(v & 0xff);
                if (comp.depth > 8)
                    at[1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
    return frame;
}

// A YUV420P picture with a distinct value at every luma and chroma sample.
inline av::FramePtr patterned_yuv420p(int width, int height)
{
    av::FramePtr frame = flat_picture(AV_PIX_FMT_YUV420P, width, height, {0, 0, 0});
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : (width + 1) / 2;
        const int h = plane == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] =
                    static_cast<std::uint8_t>(x * 3 + y * 7 + plane * 50);
    }
    return frame;
}

}  // namespace vantor::video
