#include "video/encoder/encoder_frame.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "av/av_error.hpp"
#include "av/picture.hpp"
#include "video/container/source_description.hpp"

namespace vantor::video {

namespace {

// The limited-range format with the same planes as a full-range YUVJ one.
AVPixelFormat same_layout(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    default:
        return format;
    }
}

std::string conversion_message(const AVFrame& decoded, AVPixelFormat target)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded.format));
    const char* target_name = av_get_pix_fmt_name(target);
    return fmt::format("Cannot convert decoded frame ({} {}x{}) to {}",
                       name != nullptr ? name : "unknown", decoded.width, decoded.height,
                       target_name != nullptr ? target_name : "unknown");
}

Error conversion_error(const AVFrame& decoded, AVPixelFormat target, int code)
{
    return av::error(conversion_message(decoded, target), code);
}

}  // namespace

Result<av::FramePtr> FrameConverter::convert(const AVFrame& decoded)
{
    const auto source_format = static_cast<AVPixelFormat>(decoded.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source_format);
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || decoded.width <= 0 ||
        decoded.height <= 0 || decoded.data[0] == nullptr || width_ == 0 || height_ == 0)
        return conversion_error(decoded, format_, AVERROR(EINVAL));

    av::FramePtr frame = av::make_frame();
    if (!frame)
        return conversion_error(decoded, format_, AVERROR(ENOMEM));
    frame->format = format_;
    frame->width = static_cast<int>(width_);
    frame->height = static_cast<int>(height_);
    if (Status allocated = av::allocate_picture(*frame); !allocated.ok())
        return std::move(allocated).error().wrapped(conversion_message(decoded, format_));

    const bool same_size = decoded.width == frame->width && decoded.height == frame->height;
    const bool full_range_source = is_full_range_yuv_format(source_format);
    bool scaled = false;
    bool rgb_source = false;
    bool full_range_output = false;
    if (same_size && source_format == format_) {
        if (const int rc = av_frame_copy(frame.get(), &decoded); rc < 0)
            return conversion_error(decoded, format_, rc);
    } else if (same_size && full_range_source && same_layout(source_format) == format_) {
        // Same planes, only the range differs: keep the samples as they are.
        av_image_copy(frame->data, frame->linesize, const_cast<const std::uint8_t**>(decoded.data),
                      decoded.linesize, format_, frame->width, frame->height);
        full_range_output = true;
    } else {
        scaler_.reset(sws_getCachedContext(scaler_.release(), decoded.width, decoded.height,
                                           source_format, frame->width, frame->height, format_,
                                           SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_)
            return conversion_error(decoded, format_, AVERROR(EINVAL));
        // The scaler would otherwise squeeze full-range YUV into limited range
        // and read range-tagged sources by their format alone; YUV keeps its
        // range, RGB (always full) becomes limited-range BT.601, grey is full
        // range unless tagged otherwise, as FFmpeg takes it.
        rgb_source = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
        full_range_output = converts_to_full_range(source_format, decoded.color_range);
        const bool full_source = rgb_source || full_range_output;
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(scaler_.get(), coefficients, full_source ? 1 : 0, coefficients,
                                 full_range_output ? 1 : 0, 0, 1 << 16, 1 << 16);
        const int rows = sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, decoded.height,
                                   frame->data, frame->linesize);
        if (rows <= 0)
            return conversion_error(decoded, format_, rows < 0 ? rows : AVERROR(EINVAL));
        scaled = true;
    }

    if (const int rc = av_frame_copy_props(frame.get(), &decoded); rc < 0)
        return conversion_error(decoded, format_, rc);
    if (full_range_output)
        frame->color_range = AVCOL_RANGE_JPEG;
    if (scaled && rgb_source) {
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_SMPTE170M;
    }
    return frame;
}

Result<av::FramePtr> prepare_encoder_frame(FrameConverter& converter, const AVFrame& decoded,
                                           std::int64_t pts, const FrameGuidance& guidance)
{
    auto converted = converter.convert(decoded);
    if (!converted)
        return std::move(converted).error();
    av::FramePtr frame = std::move(converted).value();

    frame->pts = pts;
    frame->pict_type = guidance.key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // libx264's wrapper ignores region offsets on interlaced frames, and the
    // copy is progressive anyway.
    frame->interlaced_frame = 0;
    frame->top_field_first = 0;
    // Only the caller's list may reach the encoder, never one copied along
    // with the decoder's properties.
    av_frame_remove_side_data(frame.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST);

    // An empty list would make the encoder read an entry that is not there.
    if (guidance.regions.empty())
        return frame;
    const std::size_t bytes = guidance.regions.size_bytes();
    AVFrameSideData* side =
        av_frame_new_side_data(frame.get(), AV_FRAME_DATA_REGIONS_OF_INTEREST, bytes);
    if (side == nullptr)
        return Error("Failed to allocate ROI side data");
    std::memcpy(side->data, guidance.regions.data(), bytes);
    return frame;
}

}  // namespace vantor::video
