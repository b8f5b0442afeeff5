// The decoding loop of an analysis (for_each_decoded_frame, see
// decoded_frames.hpp, with the video stream alone): every video packet goes to
// the decoder as it is read, every frame that comes out is converted to grey
// and handed on in the order the decoder delivers them, and the decoder is
// drained at the end, so the frames it held back come too. A frame that
// cannot be received (no frame ready, a decoding error) only means "go on
// with the next packet"; a failed send or conversion, or a failed handler,
// ends the loop with that error.
#pragma once

#include <functional>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "pipeline/input/grey_converter.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {

// Gets each decoded frame (its timestamps and side data) with its grey picture.
using GreyFrameHandler = std::function<Status(const AVFrame& decoded, const AVFrame& grey)>;

// Reads `packets` (the video stream's are decoded, all others skipped) and
// hands every frame of `input`'s decoder to `take`.
Status for_each_grey_frame(VideoInput& input, GreyConverter& converter, const PacketSource& packets,
                           const GreyFrameHandler& take);

}  // namespace vantor::pipeline
