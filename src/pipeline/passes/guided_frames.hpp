// Pass 2's frame loop, the one a whole run and every segment of a run made in
// segments go through: every frame decoded from the packets given, its
// timestamps corrected as the encoder needs them (reorder_delay.hpp), is
// handed on with what it gets from the frame guide - its map's regions and
// GOP control's key-frame decision - in the order the decoder delivers it.
// This is the one place where Pass 2 hands each frame its guide.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/frame_guide.hpp"
#include "video/encoder/encoder_frame.hpp"

namespace vantor::pipeline {

struct GuidedFrameLoop {
    FrameGuide& guide;
    // The index in the run of the first frame decoded; frames count on from it.
    std::uint64_t first_frame = 0;
    // Whether the frames released by draining the decoder end the run (a
    // whole run, its last segment); any other segment's are frames the whole
    // run's main loop decodes, and are guided as such.
    bool drain_ends_run = true;
    // One frame in the encoder's time base.
    std::function<std::int64_t()> frame_step;
    // Streams carried beside the video (none when empty) and their packets,
    // handed on in file order between the frames.
    std::function<bool(int stream_index)> carries;
    std::function<Status(const AVPacket&)> carry_packet;
};

// Gets each frame with its guidance, which it may still change.
using GuidedFrameHandler =
    std::function<Status(const AVFrame& frame, video::FrameGuidance& guidance)>;

Status for_each_guided_frame(VideoInput& input, const PacketSource& packets,
                             const GuidedFrameLoop& loop, const GuidedFrameHandler& take);

}  // namespace vantor::pipeline
