// The decoder's send and receive steps as both passes use them. Sending is an
// operation that can fail (FFmpeg's error, no message of our own). Receiving
// only answers whether a frame came out: no frame ready yet, the end of the
// stream and a decoding error all end the caller's receive loop alike.
#pragma once

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::pipeline {

// avcodec_send_packet with `packet`.
Status send_packet(AVCodecContext& decoder, const AVPacket& packet);

// avcodec_send_packet with no packet: the decoder starts draining.
Status send_end_of_stream(AVCodecContext& decoder);

// avcodec_receive_frame into `frame` (which it unreferences first); true when
// a frame was received, false on any negative result.
bool receive_frame(AVCodecContext& decoder, AVFrame& frame);

}  // namespace vantor::pipeline
