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
// not be copied is never returned; a frame without a map carries no
// region-of-interest side data at all, a frame with one carries exactly
// qp::roi_entry_count entries built for the encoder frame's size.
#pragma once

#include <cstdint>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "qp/mapper/roi_list.hpp"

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

// The frame to send: the converted picture with pts (the decoder's
// best-effort timestamp when the decoded frame has none, fallback_pts when
// neither is known), no picture type and no interlacing flags, so that
// neither the decoder's frame types nor its field order reach the encoder, and
// with the region-of-interest list when the frame has a map (has_map, or a
// non-empty roi.map). Fails with "Failed to allocate ROI side data".
Result<av::FramePtr> prepare_encoder_frame(FrameConverter& converter, const AVFrame& decoded,
                                           std::int64_t fallback_pts, bool has_map,
                                           const qp::RoiInputs& roi);

}  // namespace vantor::video
