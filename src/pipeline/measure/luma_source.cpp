/*
 * Yields a view of a frame's luma at one fixed size and bit depth. create accepts the target
 * format and records its depth; luma_of then lets reads_in_place decide for each frame whether to
 * point at the frame's own first plane or at a converted picture kept in converted_.
 */
#include "pipeline/measure/luma_source.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vantor::pipeline {

namespace {

// Planar YUV or grey, native byte order, whose first plane is luma stored one
// sample per byte (8 bits) or per 16-bit word (9 to 16 bits), low bits used.
bool luma_first_plane(const AVPixFmtDescriptor& desc)
{
    constexpr std::uint64_t excluded = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                       AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                                       AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_BE;
    const AVComponentDescriptor& luma = desc.comp[0];
    // The step test rejects packed YUV: yuyv422 has 8-bit luma with a step of 2 where 1 is
    // required. P010 fails on its shift, as its 10 bits sit at the top of the word. NV12 passes,
    // since only its chroma is interleaved.
    const int step = luma.depth > 8 ? 2 : 1;
    return (desc.flags & excluded) == 0 && desc.nb_components >= 1 && luma.plane == 0 &&
           luma.step == step && luma.offset == 0 && luma.shift == 0 && luma.depth >= 8 &&
           luma.depth <= 16;
}

}  // namespace

Result<LumaSource> LumaSource::create(std::uint32_t width, std::uint32_t height,
                                      AVPixelFormat output_format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(output_format);
    if (desc == nullptr || !luma_first_plane(*desc) || width == 0 || height == 0) {
        // FFmpeg returns null for a format it does not know, and a null string cannot be
        // formatted.
        const char* name = av_get_pix_fmt_name(output_format);
        return Error(fmt::format("Cannot measure pictures in {} of {}x{}",
                                 name != nullptr ? name : "unknown", width, height));
    }
    return LumaSource(width, height, output_format,
                      static_cast<std::uint32_t>(desc->comp[0].depth));
}

bool LumaSource::reads_in_place(const AVFrame& decoded) const
{
    const AVPixFmtDescriptor* desc =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded.format));
    // Chroma layout is not compared: for a yuv420p output a yuv444p frame of the same size is read
    // in place, while a yuv420p10 one is converted.
    return desc != nullptr && luma_first_plane(*desc) &&
           static_cast<std::uint32_t>(desc->comp[0].depth) == bit_depth_ &&
           decoded.width == static_cast<int>(width_) &&
           decoded.height == static_cast<int>(height_) && decoded.data[0] != nullptr;
}

Result<metrics::PlaneView> LumaSource::luma_of(const AVFrame& decoded)
{
    const AVFrame* source = &decoded;
    if (!reads_in_place(decoded)) {
        auto converted = converter_.convert(decoded);
        if (!converted)
            return std::move(converted).error();
        // Kept in a member so the picture outlives this call; replacing the previous one ends any
        // view into it.
        converted_ = std::move(converted).value();
        source = converted_.get();
    }
    return metrics::PlaneView{
        .data = source->data[0],
        .stride_bytes = source->linesize[0],
        .width = width_,
        .height = height_,
        .bit_depth = bit_depth_,
    };
}

}  // namespace vantor::pipeline
