#include "video/encoder/encoder_pixel_format.hpp"

namespace vantor::video {

AVPixelFormat encoder_pixel_format(std::string_view encoder_name, std::uint32_t width,
                                   std::uint32_t height)
{
    const bool odd_size = (width % 2) != 0 || (height % 2) != 0;
    if (encoder_name == "libx264" && odd_size)
        return AV_PIX_FMT_YUV444P;
    return AV_PIX_FMT_YUV420P;
}

}  // namespace vantor::video
