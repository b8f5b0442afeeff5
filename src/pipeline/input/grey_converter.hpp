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
//
// For formats whose first plane is 8-bit luma, one byte per pixel, swscale's
// grey byte depends on that pixel's luma byte alone, so the converter asks
// swscale once, at creation, for the grey byte of every luma value and then
// converts through that table, which is several times faster. The table is
// kept only if swscale's whole probe picture agrees with it; otherwise (and
// for every other format, and pictures of fewer than 256 pixels) each frame
// goes through swscale. Either way the grey bytes are swscale's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "pipeline/input/video_input.hpp"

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
    // Whether frames are converted through the luma table instead of swscale.
    bool uses_luma_table() const noexcept { return luma_table_.has_value(); }

private:
    using LumaTable = std::array<std::uint8_t, 256>;

    GreyConverter(av::SwsContextPtr scaler, int width, int height, AVPixelFormat input_format,
                  std::optional<LumaTable> luma_table);

    void convert_through_table(const AVFrame& decoded, AVFrame& grey) const;

    av::SwsContextPtr scaler_;
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat input_format_ = AV_PIX_FMT_NONE;
    std::optional<LumaTable> luma_table_;
    bool table_is_identity_ = false;  // full-range luma: rows are copied
};

}  // namespace vantor::pipeline
