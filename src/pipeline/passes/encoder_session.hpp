// Starting and ending the video encoder with the lines the user sees: one
// line per carried stream ("Audio stream #1: copy (codec: AAC)", "Subtitle
// stream #3: convert (codec: SUBRIP to MOV_TEXT)") before the header is written,
// the "Encoder: ..." line after it, and "Encoded {} frames" once the trailer
// is written. The encoder itself prints nothing.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/error.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::pipeline {

// Opens the output and the encoder and writes the header; ready for frames.
Result<video::VideoEncoder> start_encoder(const video::EncoderSettings& settings,
                                          const AVFormatContext& input);

// Last packets and trailer, then the "Encoded" line.
Status finish_encoder(video::VideoEncoder& encoder);

}  // namespace vantor::pipeline
