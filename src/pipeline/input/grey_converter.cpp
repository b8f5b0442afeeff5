#include "pipeline/input/grey_converter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "av/av_error.hpp"
#include "av/picture.hpp"

namespace vantor::pipeline {

namespace {

// The first plane holds the luma of each pixel in one byte of its own.
bool luma_is_plane_of_bytes(AVPixelFormat format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || desc->nb_components < 1)
        return false;
    constexpr std::uint64_t not_plain_luma = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                             AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                             AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    const AVComponentDescriptor& luma = desc->comp[0];
    return (desc->flags & not_plain_luma) == 0 && luma.plane == 0 && luma.step == 1 &&
           luma.offset == 0 && luma.shift == 0 && luma.depth == 8;
}

// Converts a probe picture whose luma runs through 0..255 over and over (in
// raster order, so neighbours differ) and reads the table off swscale's
// output. No table when swscale's bytes are not a function of the luma byte
// alone, or when the picture is too small to show every value.
std::optional<std::array<std::uint8_t, 256>>
probe_luma_table(SwsContext& scaler, AVPixelFormat format, int width, int height)
{
    if (!luma_is_plane_of_bytes(format) || static_cast<std::int64_t>(width) * height < 256)
        return std::nullopt;
    auto probe_picture = av::make_picture(format, width, height);
    auto grey_picture = av::make_picture(AV_PIX_FMT_GRAY8, width, height);
    if (!probe_picture || !grey_picture)
        return std::nullopt;
    const av::FramePtr& probe = *probe_picture;
    const av::FramePtr& grey = *grey_picture;
    // Mid-grey chroma (and alpha): every byte swscale may read is defined.
    for (const AVBufferRef* buffer : probe->buf)
        if (buffer != nullptr)
            std::memset(buffer->data, 128, buffer->size);
    std::uint8_t value = 0;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = probe->data[0] + static_cast<std::ptrdiff_t>(y) * probe->linesize[0];
        for (int x = 0; x < width; ++x)
            row[x] = value++;
    }
    if (sws_scale(&scaler, probe->data, probe->linesize, 0, height, grey->data, grey->linesize) < 0)
        return std::nullopt;

    std::array<std::uint8_t, 256> table{};
    std::array<bool, 256> seen{};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in =
            probe->data[0] + static_cast<std::ptrdiff_t>(y) * probe->linesize[0];
        const std::uint8_t* out =
            grey->data[0] + static_cast<std::ptrdiff_t>(y) * grey->linesize[0];
        for (int x = 0; x < width; ++x) {
            if (!seen[in[x]]) {
                seen[in[x]] = true;
                table[in[x]] = out[x];
            } else if (table[in[x]] != out[x]) {
                return std::nullopt;
            }
        }
    }
    return table;
}

bool is_identity(const std::optional<std::array<std::uint8_t, 256>>& table)
{
    if (!table)
        return false;
    for (std::size_t v = 0; v < table->size(); ++v)
        if ((*table)[v] != v)
            return false;
    return true;
}

}  // namespace

GreyConverter::GreyConverter(av::SwsContextPtr scaler, int width, int height,
                             AVPixelFormat input_format, std::optional<LumaTable> luma_table)
    : scaler_(std::move(scaler)),
      width_(width),
      height_(height),
      input_format_(input_format),
      luma_table_(luma_table),
      table_is_identity_(is_identity(luma_table))
{
}

Result<GreyConverter> GreyConverter::create(const VideoInput& input)
{
    return create(input.width, input.height, input.pixel_format);
}

Result<GreyConverter> GreyConverter::create(std::uint32_t width, std::uint32_t height,
                                            AVPixelFormat input_format)
{
    const Error failed = av::error("Failed to create scaler", AVERROR_INVALIDDATA);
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
    auto table = probe_luma_table(*scaler, input_format, w, h);
    return GreyConverter(std::move(scaler), w, h, input_format, table);
}

void GreyConverter::convert_through_table(const AVFrame& decoded, AVFrame& grey) const
{
    const auto width = static_cast<std::size_t>(width_);
    const LumaTable& table = *luma_table_;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* in =
            decoded.data[0] + static_cast<std::ptrdiff_t>(y) * decoded.linesize[0];
        std::uint8_t* out = grey.data[0] + static_cast<std::ptrdiff_t>(y) * grey.linesize[0];
        if (table_is_identity_) {
            std::memcpy(out, in, width);
            continue;
        }
        // Eight pixels per store: byte stores interleaved with the loads ran
        // at half speed whenever the two pictures' addresses happened to
        // alias in the store buffer. Loading and storing through the same
        // integer keeps each byte in its place whatever the byte order.
        std::size_t x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t luma = 0;
            std::memcpy(&luma, in + x, sizeof luma);
            std::uint64_t mapped = 0;
            for (unsigned byte = 0; byte < 8; ++byte)
                mapped |= std::uint64_t{table[(luma >> (8 * byte)) & 0xFF]} << (8 * byte);
            std::memcpy(out + x, &mapped, sizeof mapped);
        }
        for (; x < width; ++x)
            out[x] = table[in[x]];
    }
}

Status GreyConverter::convert(const AVFrame& decoded, AVFrame& grey)
{
    if (decoded.format != input_format_ || decoded.width != width_ || decoded.height != height_)
        return av::error(AVERROR_INPUT_CHANGED);

    if (grey.data[0] == nullptr) {
        grey.format = AV_PIX_FMT_GRAY8;
        grey.width = width_;
        grey.height = height_;
        VANTOR_TRY(av::allocate_picture(grey));
    }
    if (grey.format != AV_PIX_FMT_GRAY8 || grey.width != width_ || grey.height != height_)
        return av::error(AVERROR_OUTPUT_CHANGED);

    if (luma_table_) {
        convert_through_table(decoded, grey);
        return success();
    }
    const int ret = sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, height_, grey.data,
                              grey.linesize);
    if (ret < 0)
        return av::error(ret);
    return success();
}

}  // namespace vantor::pipeline
