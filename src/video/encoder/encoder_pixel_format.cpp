/*
 * Swaps an 8-bit or little-endian 10-bit 4:2:0 format for its 4:4:4 counterpart when the encoder
 * is libx264 and either picture dimension is odd, and otherwise returns the chosen format
 * unchanged.
 */
#include "video/encoder/encoder_pixel_format.hpp"

namespace vantor::video {

AVPixelFormat encoder_pixel_format(std::string_view encoder_name, std::uint32_t width,
                                   std::uint32_t height, AVPixelFormat chosen)
{
    const bool odd_size = (width % 2) != 0 || (height % 2) != 0;
    if (encoder_name != "libx264" || !odd_size)
        return chosen;
    switch (chosen) {
    case AV_PIX_FMT_YUV420P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUV420P10LE:
        return AV_PIX_FMT_YUV444P10LE;
    default:
        return chosen;
    }
}

}  // namespace vantor::video
