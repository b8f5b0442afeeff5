// Opening the video encoder: looking it up by name, the fields of its codec
// context (size, pixel format, frame rate, time base, colour description,
// threads, key-frame fields) and its named options. Every failure names
// what was being done and keeps FFmpeg's text as its cause.
#pragma once

#include <cstdint>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/encoder/encoder_settings.hpp"

namespace vantor::video {

struct OpenedCodec {
    av::CodecContextPtr context;
    AVPixelFormat pixel_format = AV_PIX_FMT_YUV420P;
    std::uint32_t keyint_frames = 0;  // from --keyint; 0: no interval set
};

// `global_header`: the container wants the parameter sets in its header
// rather than in the first packet.
Result<OpenedCodec> open_codec(const EncoderSettings& settings, bool global_header);

}  // namespace vantor::video
