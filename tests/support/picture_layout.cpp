/*
 * Compares an AVFrame's memory with the alignment and tail size that the program itself defines.
 * The frame must use a single buffer; its planes are then checked in turn, and the first one that
 * breaks a rule ends the check with a message naming it.
 */
#include "support/picture_layout.hpp"

#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "av/picture.hpp"

namespace vantor::test {

::testing::AssertionResult has_padded_layout(const AVFrame& frame)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // A second buffer is refused because the bounds below are taken from buf[0] alone.
    if (desc == nullptr || frame.buf[0] == nullptr || frame.buf[1] != nullptr)
        return ::testing::AssertionFailure() << "not one buffer of a known format";
    const auto align = static_cast<std::uintptr_t>(av::picture_alignment());
    const std::uint8_t* buffer_end = frame.buf[0]->data + frame.buf[0]->size;
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame.data[plane] != nullptr; ++plane) {
        // Planes 1 and 2 are subsampled only outside RGB formats. The shift rounds up, so a 4:2:0
        // picture 49 lines high has 25 chroma rows.
        const bool chroma = (plane == 1 || plane == 2) && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
        const int line_bytes = av_image_get_linesize(format, frame.width, plane);
        const std::uint8_t* start = frame.data[plane];
        if (reinterpret_cast<std::uintptr_t>(start) % align != 0)
            return ::testing::AssertionFailure()
                   << "plane " << plane << " starts off the alignment";
        if (frame.linesize[plane] < line_bytes || frame.linesize[plane] % align != 0)
            return ::testing::AssertionFailure()
                   << "plane " << plane << " has lines of " << frame.linesize[plane]
                   << " bytes for " << line_bytes << " bytes of pixels";
        // The end includes the last line's padding, so that padding does not count as tail. Room
        // is measured to the end of the buffer, so for an early plane the planes after it count.
        const std::uint8_t* end = start + static_cast<std::ptrdiff_t>(rows) * frame.linesize[plane];
        if (start < frame.buf[0]->data ||
            buffer_end - end < static_cast<std::ptrdiff_t>(av::picture_tail_bytes))
            return ::testing::AssertionFailure() << "plane " << plane << " leaves "
                                                 << (buffer_end - end) << " bytes in its buffer";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vantor::test
