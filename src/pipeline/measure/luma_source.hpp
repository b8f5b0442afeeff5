// The luma plane a decoded frame is measured on. Both sides of a measurement
// are brought to the output's luma: its size and its bit depth (8 bits, or
// 10 for PQ and HLG sources). Only luma counts, because every metric the
// program computes reads luma alone.
//
// A frame whose first plane already is that luma (planar YUV or grey of the
// same depth and size: 4:2:0, 4:2:2, 4:4:4 and full-range variants alike) is
// read in place; the encoder's conversion leaves such a plane unchanged. Any
// other frame (another bit depth, RGB, a different size) goes through the
// conversion the encoder's input went through (video::FrameConverter to the
// output's pixel format), so the input is measured as the encoder received it.
#pragma once

#include <cstdint>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "metrics/plane_view.hpp"
#include "video/encoder/encoder_frame.hpp"

namespace vantor::pipeline {

class LumaSource {
public:
    // For an output of `width` x `height` in `output_format` (planar YUV or
    // grey, 8 to 16 bits). Fails for any other format.
    static Result<LumaSource> create(std::uint32_t width, std::uint32_t height,
                                     AVPixelFormat output_format);

    // The bit depth of the planes luma_of gives.
    std::uint32_t bit_depth() const noexcept { return bit_depth_; }

    // The measured luma of `decoded`; it points into `decoded` or into this
    // source's own frame, so it is valid until the next call or until
    // `decoded` changes.
    Result<metrics::PlaneView> luma_of(const AVFrame& decoded);

private:
    LumaSource(std::uint32_t width, std::uint32_t height, AVPixelFormat format,
               std::uint32_t bit_depth)
        : width_(width),
          height_(height),
          format_(format),
          bit_depth_(bit_depth),
          converter_(width, height, format)
    {
    }

    bool reads_in_place(const AVFrame& decoded) const;

    std::uint32_t width_;
    std::uint32_t height_;
    AVPixelFormat format_;
    std::uint32_t bit_depth_;
    video::FrameConverter converter_;
    av::FramePtr converted_;
};

}  // namespace vantor::pipeline
