/*
 * Gathers how the source's pictures are to be shown and puts that on the encoder and the output
 * stream. describe_source merges the container's values, the decoder's pixel format and side data
 * that hdr_side_data_of took from a decoded frame into one SourceDescription. The colour values
 * are adjusted to the YUV pictures made by FrameConverter, not simply copied from the input.
 * apply_to_encoder then sets the encoder's fields, and apply_to_stream gives the output stream its
 * aspect ratio and side data. Side data is held in copies, so the description does not depend on
 * the input stream or frame staying alive.
 */
#include "video/container/source_description.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "av/av_error.hpp"

namespace vantor::video {

namespace {

// Stream side data a player needs to show the pictures as the source did.
constexpr AVPacketSideDataType carried_stream_side_data[] = {
    AV_PKT_DATA_DISPLAYMATRIX,
    AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
    AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
};

// av_pix_fmt_desc_get returns null for an unknown format, which counts as neither RGB nor grey.
bool is_rgb(const AVPixFmtDescriptor* desc)
{
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// One component is grey alone, two are grey with alpha; YUV formats with colour have at least
// three.
bool is_grey(const AVPixFmtDescriptor* desc)
{
    return desc != nullptr && !is_rgb(desc) && desc->nb_components <= 2;
}

// Rejects FFmpeg's 0/1 for "unknown" as well as negative or zero terms.
bool is_valid_ratio(AVRational r) { return r.num > 0 && r.den > 0; }

bool has_side_data(const std::vector<StreamSideData>& list, AVPacketSideDataType type)
{
    return std::any_of(list.begin(), list.end(),
                       [type](const StreamSideData& s) { return s.type == type; });
}

}  // namespace

bool is_hdr_transfer(AVColorTransferCharacteristic transfer)
{
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

bool is_full_range_yuv_format(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

// RGB is ruled out first because it is often tagged full range, yet its converted pictures are
// limited. A J format is full whatever its tag. Untagged, GRAY8 gives true and YUV420P false;
// GRAY8 tagged limited gives false.
bool converts_to_full_range(AVPixelFormat format, AVColorRange tagged)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (is_rgb(desc))
        return false;
    if (is_full_range_yuv_format(format) || tagged == AVCOL_RANGE_JPEG)
        return true;
    return is_grey(desc) && tagged != AVCOL_RANGE_MPEG;
}

SourceDescription describe_source(const AVStream& stream, AVPixelFormat format,
                                  const std::vector<StreamSideData>& frame_side_data)
{
    SourceDescription source;
    const AVCodecParameters& par = *stream.codecpar;
    // The container's ratio (MP4 pasp, Matroska display size) overrides the
    // bitstream's, as players read it.
    AVRational sar = is_valid_ratio(stream.sample_aspect_ratio) ? stream.sample_aspect_ratio
                                                                : par.sample_aspect_ratio;
    // If neither ratio is valid, the description keeps its 0/1. Otherwise the ratio is brought to
    // lowest terms, 128:90 becoming 64:45.
    if (is_valid_ratio(sar)) {
        av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT_MAX);
        source.sample_aspect_ratio = sar;
    }

    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    source.color_primaries = par.color_primaries;
    source.color_trc = par.color_trc;
    source.colorspace = par.color_space;
    // An untagged limited-range source stays untagged.
    source.color_range =
        converts_to_full_range(format, par.color_range) ? AVCOL_RANGE_JPEG : par.color_range;
    // Replaces the range and matrix set above: an RGB source tagged full range would otherwise
    // pass that tag on to limited-range pictures. Primaries and transfer stay as the source gave
    // them.
    if (is_rgb(desc)) {
        // FrameConverter turns RGB into limited-range BT.601 YUV.
        source.color_range = AVCOL_RANGE_MPEG;
        source.colorspace = AVCOL_SPC_SMPTE170M;
    } else if (!is_grey(desc)) {
        // Only a source with chroma planes has a chroma position to carry; for RGB and grey it
        // stays unspecified.
        source.chroma_location = par.chroma_location;
    }
    if (is_hdr_transfer(source.color_trc))
        source.encoder_pixel_format = AV_PIX_FMT_YUV420P10LE;

    // This loop runs before the frame's blocks are added, which is what gives the stream's own
    // side data precedence. The bytes are copied because `data` belongs to the stream.
    for (const AVPacketSideDataType type : carried_stream_side_data) {
        size_t size = 0;
        const std::uint8_t* data = av_stream_get_side_data(&stream, type, &size);
        if (data != nullptr && size > 0)
            source.side_data.push_back({type, std::vector<std::uint8_t>(data, data + size)});
    }
    // The check also sees blocks added earlier in this loop, so a type that occurs twice in
    // `frame_side_data` is taken once, the first one winning.
    for (const StreamSideData& block : frame_side_data)
        if (!has_side_data(source.side_data, block.type))
            source.side_data.push_back(block);
    return source;
}

std::vector<StreamSideData> hdr_side_data_of(const AVFrame& frame)
{
    // Frame and stream side data of these kinds hold the same structures.
    constexpr std::pair<AVFrameSideDataType, AVPacketSideDataType> kinds[] = {
        {AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, AV_PKT_DATA_MASTERING_DISPLAY_METADATA},
        {AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, AV_PKT_DATA_CONTENT_LIGHT_LEVEL},
    };
    // Bytes are copied out, so the frame can be reused afterwards. A frame without such metadata
    // gives an empty list.
    std::vector<StreamSideData> found;
    for (const auto& [frame_type, stream_type] : kinds) {
        const AVFrameSideData* side = av_frame_get_side_data(&frame, frame_type);
        if (side != nullptr && side->size > 0)
            found.push_back(
                {stream_type, std::vector<std::uint8_t>(side->data, side->data + side->size)});
    }
    return found;
}

void apply_to_encoder(const SourceDescription& source, AVCodecContext& encoder)
{
    // The format comes from the description: 10-bit for PQ and HLG, so the encoder must support it
    // and be fed frames in it.
    encoder.pix_fmt = source.encoder_pixel_format;
    encoder.sample_aspect_ratio = source.sample_aspect_ratio;
    encoder.color_range = source.color_range;
    encoder.color_primaries = source.color_primaries;
    encoder.color_trc = source.color_trc;
    encoder.colorspace = source.colorspace;
    encoder.chroma_sample_location = source.chroma_location;
}

Status apply_to_stream(const SourceDescription& source, AVStream& stream)
{
    stream.sample_aspect_ratio = source.sample_aspect_ratio;
    for (const StreamSideData& block : source.side_data) {
        // FFmpeg allocates the block and the stream owns it; only its contents are filled in here.
        // If an allocation fails, blocks added before it stay on the stream.
        std::uint8_t* data = av_stream_new_side_data(&stream, block.type, block.bytes.size());
        if (data == nullptr)
            return av::error(AVERROR(ENOMEM));
        std::memcpy(data, block.bytes.data(), block.bytes.size());
    }
    return success();
}

}  // namespace vantor::video
