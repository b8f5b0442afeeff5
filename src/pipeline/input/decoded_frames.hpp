// The decoding loop every reading of the input's video shares (Pass 1's grey
// frames, Pass 2's guided frames, vantor-dravel's overlay): each packet a
// source gives is handled as it is read - the video stream's go to the
// decoder, those of the other streams the reader asked for to their own
// handler, in file order - and every frame that comes out is handed on in the
// order the decoder delivers them; at the end the decoder is drained, so the
// frames it held back come too. A frame that cannot be received (none ready,
// a decoding error) only means "go on with the next packet"; a failed send or
// a failed handler ends the loop with that error.
#pragma once

#include <cstdint>
#include <functional>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {

struct DecodedFrameLoop {
    // Streams read besides the video (none when empty), and what becomes of
    // their packets.
    std::function<bool(int stream_index)> also_reads;
    std::function<Status(const AVPacket&)> take_other_packet;
    // When set, every frame's timestamps are corrected for containers without
    // presentation times (ReorderDelayCorrection, see reorder_delay.hpp) with
    // the frame step it gives: one frame in the stream's time base.
    std::function<std::int64_t()> reorder_frame_step;
    // Each frame, and whether draining the decoder at the end released it.
    std::function<Status(AVFrame& frame, bool drained)> take_frame;
};

// Reads `packets` and hands every frame of `input`'s decoder to the loop.
Status for_each_decoded_frame(VideoInput& input, const PacketSource& packets,
                              const DecodedFrameLoop& loop);

}  // namespace vantor::pipeline
