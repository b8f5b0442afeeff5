// Conversion of decoded frames into the 8-bit grey pictures the analysis
// engine reads: one swscale context from the decoder's size and pixel format
// to GRAY8 at the same size (no scaling, bilinear flag).
//
// The converter is bound to the size and format it was made for: a decoded
// frame that differs is refused with AVERROR_INPUT_CHANGED and nothing is
// written, so a mid-stream size change ends the analysis instead of producing
// maps of mixed geometry. The grey frame belongs to the caller; the first
// conversion gives it a 32-byte aligned buffer that later conversions reuse.
// Note that swscale treats GRAY8 as full range: limited-range luma is
// stretched (16 -> 0, 235 -> 255).
#pragma once

#include <cstdint>
#include <utility>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "pipeline/video_input.hpp"

namespace vantor::pipeline {

class GreyConverter {
public:
    // For the input's decoder size and pixel format. Fails with "Failed to
    // create scaler" (cause: FFmpeg's text for invalid data).
    static Result<GreyConverter> create(const VideoInput& input);
    static Result<GreyConverter> create(std::uint32_t width, std::uint32_t height,
                                        AVPixelFormat input_format);

    // Converts `decoded` into `grey`. Errors: AVERROR_INPUT_CHANGED when
    // `decoded` differs from the converter's input; AVERROR_OUTPUT_CHANGED
    // when `grey` already holds a picture of another size or format; FFmpeg's
    // error when the grey buffer cannot be allocated or the conversion fails.
    Status convert(const AVFrame& decoded, AVFrame& grey);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    AVPixelFormat input_format() const noexcept { return input_format_; }

private:
    GreyConverter(av::SwsContextPtr scaler, int width, int height, AVPixelFormat input_format)
        : scaler_(std::move(scaler)), width_(width), height_(height), input_format_(input_format)
    {
    }

    av::SwsContextPtr scaler_;
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat input_format_ = AV_PIX_FMT_NONE;
};

}  // namespace vantor::pipeline
