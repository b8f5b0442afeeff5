// The encoder's own copy of a decoded picture. Every frame handed to the
// encoder is in the encoder's pixel format (8-bit YUV420P, YUV420P10LE for
// HDR sources, or their 4:4:4 twins for odd-sized H.264) at the size the
// encoder was opened with, whatever the decoder delivered: a picture already
// in that layout (full-range YUVJ variants included) of the right size is
// copied byte for byte, anything else
// (other bit depths, chroma layouts, RGB, a size change mid-stream) goes
// through one cached scaler.
//
// Invariants: the decoded frame is never changed; a frame whose picture could
// not be copied is never returned; a frame carries region-of-interest side
// data only when its caller gave it a non-empty list, and then exactly that
// list.
#pragma once

#include <cstdint>
#include <span>

extern "C" {
#include <libavutil/frame.h>
}

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::video {

class FrameConverter {
public:
    FrameConverter() = default;
    FrameConverter(std::uint32_t width, std::uint32_t height,
                   AVPixelFormat format = AV_PIX_FMT_YUV420P)
        : width_(width), height_(height), format_(format)
    {
    }

    // A new frame of the target format and size holding the picture and the
    // properties of `decoded`. Colour range follows the picture: full-range
    // sources stay full range, RGB sources become limited-range BT.601.
    Result<av::FramePtr> convert(const AVFrame& decoded);

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_YUV420P;
    av::SwsContextPtr scaler_;
};

// What the encoder is told about one frame besides its picture, decided by
// the caller: the finished region-of-interest list (empty: none) and whether
// the frame is forced to be a key frame.
struct FrameGuidance {
    std::span<const AVRegionOfInterest> regions{};
    bool key_frame = false;
};

// The frame to send: the converted picture with `pts`, no interlacing flags
// and the picture type I for a forced key frame or none otherwise, so that
// neither the decoder's frame types nor its field order reach the encoder,
// and with a copy of guidance.regions when that is not empty. Fails with
// "Failed to allocate ROI side data".
Result<av::FramePtr> prepare_encoder_frame(FrameConverter& converter, const AVFrame& decoded,
                                           std::int64_t pts, const FrameGuidance& guidance);

}  // namespace vantor::video
