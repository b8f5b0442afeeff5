#include "av/picture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "av/av_error.hpp"

namespace vantor::av {

namespace {

int plane_rows(const AVPixFmtDescriptor& desc, int plane, int height)
{
    const bool chroma_plane = (plane == 1 || plane == 2) && (desc.flags & AV_PIX_FMT_FLAG_RGB) == 0;
    return chroma_plane ? AV_CEIL_RSHIFT(height, desc.log2_chroma_h) : height;
}

// Zeroes every byte of the frame's buffer that holds no visible pixel: the
// end of each line and everything between one plane's last line and the
// next plane (or the end of the buffer).
void clear_padding(AVFrame& frame)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    std::uint8_t* const buffer = frame.buf[0]->data;
    std::uint8_t* const buffer_end = buffer + frame.buf[0]->size;
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame.data[plane] != nullptr; ++plane) {
        const int line_bytes = av_image_get_linesize(format, frame.width, plane);
        const int rows = plane_rows(*desc, plane, frame.height);
        const std::ptrdiff_t stride = frame.linesize[plane];
        if (line_bytes <= 0 || line_bytes > stride)
            continue;
        std::uint8_t* line = frame.data[plane];
        for (int y = 0; y < rows; ++y, line += stride)
            std::memset(line + line_bytes, 0, static_cast<std::size_t>(stride - line_bytes));
        std::uint8_t* next = buffer_end;
        for (int other = 0; other < AV_NUM_DATA_POINTERS && frame.data[other] != nullptr; ++other)
            if (frame.data[other] >= line)
                next = std::min(next, frame.data[other]);
        std::memset(line, 0, static_cast<std::size_t>(next - line));
    }
}

}  // namespace

int picture_alignment() { return std::max(64, static_cast<int>(av_cpu_max_align())); }

Status allocate_picture(AVFrame& frame)
{
    // One buffer for all planes, so the padding between them is the frame's own.
    if (const int rc = av_frame_get_buffer(&frame, picture_alignment()); rc < 0)
        return error(rc);
    if (frame.buf[1] != nullptr ||
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format)) == nullptr)
        return error(AVERROR_BUG);
    clear_padding(frame);
    return success();
}

Result<FramePtr> make_picture(AVPixelFormat format, int width, int height)
{
    FramePtr frame = make_frame();
    if (!frame)
        return error(AVERROR(ENOMEM));
    frame->format = format;
    frame->width = width;
    frame->height = height;
    VANTOR_TRY(allocate_picture(*frame));
    return frame;
}

}  // namespace vantor::av
