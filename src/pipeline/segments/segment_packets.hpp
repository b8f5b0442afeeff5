// The packets of one planned segment, read from the input as the steps of
// that segment need them: the video packets from the segment's first key
// frame up to the next segment's, in file order, and nothing else (the join
// takes the other streams from the input itself).
//
// A segment after the first starts with a seek to its key frame's time; the
// packets the demuxer gives before that key frame are skipped. A demuxer that
// lands after the key frame (its index is coarse) is opened again and read
// from the start instead, which is slower but finds it. A key frame that is
// not found is an error naming the segment.
#pragma once

#include <cstdint>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/segments/plan/plan.hpp"

namespace vantor::pipeline {

class SegmentPackets {
public:
    // Positions `input` (opened on the plan's input) at segment `segment`.
    // With `with_next_key` the next segment's key packet is given too, as the
    // last packet: its frame closes the segment's last pair of frames.
    static Result<SegmentPackets> open(VideoInput& input, const Plan& plan, std::uint32_t segment,
                                       bool with_next_key);

    // Reads the segment's packets as av_read_frame would, AVERROR_EOF after
    // the last. The source refers to this object and the input.
    PacketSource source();

private:
    SegmentPackets(VideoInput& input, std::int64_t next_start, bool with_next_key);
    int read(AVPacket& packet);

    VideoInput* input_;
    std::int64_t next_start_;  // kNoPts: the segment runs to the end of the input
    bool with_next_key_;
    av::PacketPtr first_;         // the key packet found while positioning
    bool holding_first_ = false;  // and not given yet
    bool ended_ = false;
};

}  // namespace vantor::pipeline
