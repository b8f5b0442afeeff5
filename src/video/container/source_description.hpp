// How the source video wants its pictures shown, carried over to the output:
// sample aspect ratio, colour description (range, primaries, transfer,
// matrix, chroma siting) and the stream side data a player needs (display
// matrix for orientation, HDR mastering display and content light level).
// Also decides the encoder's pixel format: 10-bit 4:2:0 for PQ and HLG
// sources, whose transfer bands visibly at 8 bits, 8-bit 4:2:0 otherwise.
//
// Pixels are never rotated or rescaled for any of this; the output only says
// what the source said. The description is read once, when Pass 2 opens the
// input, and describes the pictures that FrameConverter produces from it.
#pragma once

#include <cstdint>
#include <vector>

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::video {

// One block of stream side data, held by value until the output stream exists.
struct StreamSideData {
    AVPacketSideDataType type = AV_PKT_DATA_DISPLAYMATRIX;
    std::vector<std::uint8_t> bytes;
};

struct SourceDescription {
    AVRational sample_aspect_ratio{0, 1};  // 0/1: unknown, left to the player
    AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries color_primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic color_trc = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
    AVPixelFormat encoder_pixel_format = AV_PIX_FMT_YUV420P;
    // Display matrix, mastering display, content light level; each at most once.
    std::vector<StreamSideData> side_data;
};

// PQ (SMPTE ST 2084) and HLG (ARIB STD-B67).
bool is_hdr_transfer(AVColorTransferCharacteristic transfer);

// The full-range YUVJ formats (same planes as their YUV twins).
bool is_full_range_yuv_format(AVPixelFormat format);

// Whether a picture of `format` tagged `tagged` holds full-range samples once
// FrameConverter has made it 4:2:0 YUV: YUV keeps its range (the J formats are
// full), RGB becomes limited-range BT.601, grey is full range unless tagged
// limited, as FFmpeg reads it.
bool converts_to_full_range(AVPixelFormat format, AVColorRange tagged);

// The output description of the source stream `stream`, whose decoder
// delivers `decoded_format`. Side data found in the stream wins;
// `frame_side_data` (taken from the first decoded frame: HDR metadata that
// lives in the bitstream) fills in the kinds the stream lacks.
SourceDescription describe_source(const AVStream& stream, AVPixelFormat decoded_format,
                                  const std::vector<StreamSideData>& frame_side_data);

// The HDR metadata a decoded frame carries, as stream side data blocks.
std::vector<StreamSideData> hdr_side_data_of(const AVFrame& frame);

// Sets aspect ratio, colour description and pixel format on an encoder
// context that is not open yet.
void apply_to_encoder(const SourceDescription& source, AVCodecContext& encoder);

// Copies the side data and the aspect ratio onto the output stream (before
// the header is written).
Status apply_to_stream(const SourceDescription& source, AVStream& stream);

}  // namespace vantor::video
