/*
 * Turns decoded frames into grey ones through a swscale context that create() builds once and
 * convert() uses for each frame. Both steps check their arguments before calling FFmpeg, because
 * the context holds fixed sizes and formats and sws_scale cannot tell when a frame's planes don't
 * match them.
 */
#include "pipeline/grey_converter.hpp"

#include <limits>

#include "av/av_error.hpp"

namespace vantor::pipeline {

Result<GreyConverter> GreyConverter::create(const VideoInput& input)
{
    return create(input.width, input.height, input.pixel_format);
}

Result<GreyConverter> GreyConverter::create(std::uint32_t width, std::uint32_t height,
                                            AVPixelFormat input_format)
{
    const Error failed = av::error("Failed to create scaler", AVERROR_INVALIDDATA);
    // swscale takes sizes as int, so a larger unsigned value would turn negative in the casts
    // below.
    constexpr auto int_max = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    // swscale aborts on a format it has no description for (AV_PIX_FMT_NONE,
    // which a decoder can still report after probing) instead of failing.
    if (width > int_max || height > int_max || sws_isSupportedInput(input_format) == 0)
        return failed;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    av::SwsContextPtr scaler(sws_getContext(w, h, input_format, w, h, AV_PIX_FMT_GRAY8,
                                            SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return failed;
    return GreyConverter(std::move(scaler), w, h, input_format);
}

Status GreyConverter::convert(const AVFrame& decoded, AVFrame& grey)
{
    if (decoded.format != input_format_ || decoded.width != width_ || decoded.height != height_)
        return av::error(AVERROR_INPUT_CHANGED);

    // No data pointer means the frame has no buffer yet. Format and size must be set first, as
    // av_frame_get_buffer computes the allocation from them.
    if (grey.data[0] == nullptr) {
        grey.format = AV_PIX_FMT_GRAY8;
        grey.width = width_;
        grey.height = height_;
        if (const int ret = av_frame_get_buffer(&grey, 32); ret < 0)
            return av::error(ret);
    }
    if (grey.format != AV_PIX_FMT_GRAY8 || grey.width != width_ || grey.height != height_)
        return av::error(AVERROR_OUTPUT_CHANGED);

    // Passes the picture as one slice, from row 0 over the full height.
    const int ret = sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, height_,
                              grey.data, grey.linesize);
    if (ret < 0)
        return av::error(ret);
    return success();
}

}  // namespace vantor::pipeline
