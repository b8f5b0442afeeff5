// The pixel format the encoder is opened with, as far as the picture size
// decides it. H.264 at an odd width or height takes 4:4:4 instead of 4:2:0,
// because H.264 crops 4:2:0 pictures only in steps of two samples (libx264
// refuses odd 4:2:0 sizes and any odd crop), while 4:4:4 keeps every size
// exactly. libaom-av1 codes odd sizes in 4:2:0 as they are.
#pragma once

#include <cstdint>
#include <string_view>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vantor::video {

// `chosen` is the 4:2:0 format picked for the source (8 or 10 bits); the
// result is it, or its 4:4:4 counterpart for odd-sized H.264.
AVPixelFormat encoder_pixel_format(std::string_view encoder_name, std::uint32_t width,
                                   std::uint32_t height, AVPixelFormat chosen = AV_PIX_FMT_YUV420P);

}  // namespace vantor::video
