/*
 * Checks how describe_source sums up an input stream, its decoded pixel format and the side data
 * of its first frame, and how apply_to_encoder and apply_to_stream write that summary onto an
 * encoder context and an output stream. The streams are built in memory, so no media file is
 * opened. The colour test carries each description on to an encoder, the side data test carries
 * one on to a second stream, and the aspect ratio test stops at the description.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "av/handles.hpp"
#include "video/container/source_description.hpp"

namespace vantor::video {
namespace {

// avformat_free_context frees the context together with its streams. It fits here because these
// contexts are allocated by hand and never open an input, which would need avformat_close_input.
struct FormatContextFree {
    void operator()(AVFormatContext* f) const noexcept { avformat_free_context(f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;

// A container with one video stream described by the test.
struct SourceStream {
    // Members are initialised in the order they are declared, so format has to stay above stream:
    // the stream is created inside the context that format already holds.
    SourceStream()
        : format(avformat_alloc_context()), stream(avformat_new_stream(format.get(), nullptr))
    {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    }
    FormatPtr format;
    // Belongs to format and is freed with it, so it must not be freed on its own or used after the
    // SourceStream is gone.
    AVStream* stream;
};

// Primaries, colour space and chroma location go in the same for each case, so what differs in the
// result comes from the decoded format, the range tag and the transfer. The encoder's depth
// follows the transfer, not the source: 10-bit BT.709 gets an 8-bit format, while 8-bit PQ gets a
// 10-bit one. For RGB the source's BT.709 tag is not passed on, since the converter makes the YUV
// samples itself and the description has to name the matrix and range it uses.
TEST(SourceDescription, colour_description_follows_the_source_as_the_converter_delivers_it)
{
    struct Case {
        const char* what;
        // This field, range and transfer are the input; the out_ fields and encoder_format are
        // what is expected of both the description and the encoder.
        AVPixelFormat decoded;
        AVColorRange range;
        AVColorTransferCharacteristic transfer;
        AVColorRange out_range;
        AVColorSpace out_space;
        AVChromaLocation out_chroma;
        AVPixelFormat encoder_format;
    };
    const Case cases[] = {
        {"limited bt709", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, AVCOL_RANGE_MPEG,
         AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV420P},
        {"untagged stays untagged", AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_TRC_BT709,
         AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV420P},
        {"full range by format", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_TRC_BT709,
         AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV420P},
        {"full range by tag", AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_JPEG, AVCOL_TRC_BT709,
         AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV420P},
        {"HLG", AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_ARIB_STD_B67, AVCOL_RANGE_MPEG,
         AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV420P10LE},
        {"8-bit PQ", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_TRC_SMPTE2084, AVCOL_RANGE_MPEG,
         AVCOL_SPC_BT709, AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV420P10LE},
        {"RGB becomes limited BT.601", AV_PIX_FMT_BGR0, AVCOL_RANGE_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, AVCHROMA_LOC_UNSPECIFIED,
         AV_PIX_FMT_YUV420P},
        {"grey is full range", AV_PIX_FMT_GRAY8, AVCOL_RANGE_UNSPECIFIED, AVCOL_TRC_BT709,
         AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, AVCHROMA_LOC_UNSPECIFIED, AV_PIX_FMT_YUV420P},
    };
    for (const Case& c : cases) {
        SourceStream source;
        AVCodecParameters& par = *source.stream->codecpar;
        par.color_range = c.range;
        par.color_primaries = AVCOL_PRI_BT2020;
        par.color_trc = c.transfer;
        par.color_space = AVCOL_SPC_BT709;
        par.chroma_location = AVCHROMA_LOC_TOPLEFT;
        // The empty list stands for a first frame that brought no side data.
        const SourceDescription d = describe_source(*source.stream, c.decoded, {});
        EXPECT_EQ(d.color_range, c.out_range) << c.what;
        EXPECT_EQ(d.color_primaries, AVCOL_PRI_BT2020) << c.what;
        EXPECT_EQ(d.color_trc, c.transfer) << c.what;
        EXPECT_EQ(d.colorspace, c.out_space) << c.what;
        EXPECT_EQ(d.chroma_location, c.out_chroma) << c.what;
        EXPECT_EQ(d.encoder_pixel_format, c.encoder_format) << c.what;

        // A context without a codec is enough, because the encoder is never opened and only its
        // fields are read back.
        const av::CodecContextPtr encoder(avcodec_alloc_context3(nullptr));
        ASSERT_NE(encoder, nullptr);
        apply_to_encoder(d, *encoder);
        EXPECT_EQ(encoder->pix_fmt, c.encoder_format) << c.what;
        EXPECT_EQ(encoder->color_range, c.out_range) << c.what;
        EXPECT_EQ(encoder->color_trc, c.transfer) << c.what;
        EXPECT_EQ(encoder->colorspace, c.out_space) << c.what;
        EXPECT_EQ(encoder->chroma_sample_location, c.out_chroma) << c.what;
    }
}

// FFmpeg writes an unknown ratio as 0/1. With the stream's ratio unknown the codec's is taken and
// reduced, 8:6 to 4:3; a known 40:33 on the stream beats it. A ratio with a zero denominator, 1/0,
// counts as unknown too, so 32:27 is used. With neither known the result stays 0/1.
TEST(SourceDescription, the_container_aspect_ratio_wins_over_the_bitstream_one)
{
    struct Case {
        AVRational stream, codec, want;
    };
    const Case cases[] = {
        {{0, 1}, {0, 1}, {0, 1}},
        {{0, 1}, {8, 6}, {4, 3}},
        {{40, 33}, {8, 6}, {40, 33}},
        {{1, 0}, {32, 27}, {32, 27}},
    };
    for (const Case& c : cases) {
        SourceStream source;
        source.stream->sample_aspect_ratio = c.stream;
        source.stream->codecpar->sample_aspect_ratio = c.codec;
        const SourceDescription d = describe_source(*source.stream, AV_PIX_FMT_YUV420P, {});
        EXPECT_EQ(d.sample_aspect_ratio.num, c.want.num);
        EXPECT_EQ(d.sample_aspect_ratio.den, c.want.den);
    }
}

// Copies the block, so that EXPECT_EQ compares contents and not addresses.
std::vector<std::uint8_t> bytes_of(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Pointers do not convert to uint8_t, so these braces pick the constructor that takes a range,
    // not a list of two elements.
    return {p, p + size};
}

TEST(SourceDescription, side_data_of_the_stream_wins_and_the_first_frame_fills_in)
{
    SourceStream source;
    // The stream owns this memory, a 3x3 matrix of 32-bit integers; the pointer is kept only to
    // fill it and to compare with it later.
    auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(
        source.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    ASSERT_NE(matrix, nullptr);
    av_display_rotation_set(matrix, -90.0);
    auto* stream_mastering = reinterpret_cast<AVMasteringDisplayMetadata*>(av_stream_new_side_data(
        source.stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
    ASSERT_NE(stream_mastering, nullptr);
    *stream_mastering = AVMasteringDisplayMetadata{};
    // The stream says 1000 and the frame below says 4000, so the bytes of the result tell which of
    // the two was used.
    stream_mastering->max_luminance = AVRational{1000, 1};
    stream_mastering->has_luminance = 1;

    // The first frame brings its own mastering display (ignored: the stream
    // has one) and a content light level (taken).
    av::FramePtr frame = av::make_frame();
    AVMasteringDisplayMetadata* frame_mastering =
        av_mastering_display_metadata_create_side_data(frame.get());
    ASSERT_NE(frame_mastering, nullptr);
    frame_mastering->max_luminance = AVRational{4000, 1};
    frame_mastering->has_luminance = 1;
    AVContentLightMetadata* light = av_content_light_metadata_create_side_data(frame.get());
    ASSERT_NE(light, nullptr);
    light->MaxCLL = 1000;
    light->MaxFALL = 400;
    // Both blocks are handed over, the mastering display included, so it is describe_source that
    // has to drop the one the stream already has.
    const std::vector<StreamSideData> from_frame = hdr_side_data_of(*frame);
    ASSERT_EQ(from_frame.size(), 2u);

    const SourceDescription d = describe_source(*source.stream, AV_PIX_FMT_YUV420P10LE, from_frame);
    // Two blocks of the stream plus two of the frame, less the repeated mastering display, make
    // three. The stream's come first, in the order they were added, and the frame's light level
    // follows.
    ASSERT_EQ(d.side_data.size(), 3u);
    EXPECT_EQ(d.side_data[0].type, AV_PKT_DATA_DISPLAYMATRIX);
    EXPECT_EQ(d.side_data[0].bytes, bytes_of(matrix, 9 * sizeof(std::int32_t)));
    EXPECT_EQ(d.side_data[1].type, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
    EXPECT_EQ(d.side_data[1].bytes, bytes_of(stream_mastering, sizeof(AVMasteringDisplayMetadata)));
    EXPECT_EQ(d.side_data[2].type, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
    EXPECT_EQ(d.side_data[2].bytes, bytes_of(light, sizeof(AVContentLightMetadata)));

    // Onto the output stream, byte for byte, with the aspect ratio.
    SourceStream output;
    // The source stream had no aspect ratio, so one is set on a copy, leaving d as it was for the
    // comparison below.
    SourceDescription with_aspect = d;
    with_aspect.sample_aspect_ratio = AVRational{4, 3};
    ASSERT_TRUE(apply_to_stream(with_aspect, *output.stream).ok());
    EXPECT_EQ(output.stream->sample_aspect_ratio.num, 4);
    EXPECT_EQ(output.stream->sample_aspect_ratio.den, 3);
    for (const StreamSideData& block : d.side_data) {
        size_t size = 0;
        const std::uint8_t* data = av_stream_get_side_data(output.stream, block.type, &size);
        // Has to stop the test on failure, since the next line reads size bytes from this pointer.
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(bytes_of(data, size), block.bytes);
    }
}

}  // namespace
}  // namespace vantor::video
