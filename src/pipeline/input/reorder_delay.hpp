// Undoes the lateness of frame timestamps that containers without
// presentation times cause. AVI stores one decode time per packet and no
// presentation time; a decoder that reorders frames releases the first one
// only when a later packet arrives and stamps it with that packet's decode
// time, so every frame comes out late by the decoder's reorder delay while
// the audio keeps its own clock. The first packet of such a stream is the
// first picture shown, which gives the lateness to take off every frame.
//
// Streams whose packets carry presentation times, or whose decoder does not
// reorder, are left exactly as decoded.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace vantor::pipeline {

// How many ticks to take off every frame's timestamp, decided on the first
// decoded frame. Only when the first packet had no pts but a dts, the first
// frame has no pts of its own and the decoder reorders (reorder_frames > 0):
// then the first frame's best-effort time minus the first packet's dts, at
// most reorder_frames frames of frame_step ticks (frames the decoder dropped
// at the start do not move the picture earlier), never negative. 0 otherwise.
std::int64_t reorder_delay_shift(std::int64_t first_packet_pts, std::int64_t first_packet_dts,
                                 std::int64_t first_frame_pts, std::int64_t first_frame_time,
                                 int reorder_frames, std::int64_t frame_step);

// Applies reorder_delay_shift to a video stream as it is decoded.
class ReorderDelayCorrection {
public:
    // Every video packet, before it goes to the decoder; only the first counts.
    void note_packet(const AVPacket& packet);
    // Shifts the decoded frame's pts and best-effort timestamp in place; the
    // first call decides the shift. `reorder_frames` is the decoder's
    // has_b_frames; `frame_step` is one frame in the stream's time base, used
    // when the frame carries no duration.
    void correct(AVFrame& frame, int reorder_frames, std::int64_t frame_step);

private:
    bool packet_seen_ = false;
    bool decided_ = false;
    std::int64_t first_pts_ = AV_NOPTS_VALUE;
    std::int64_t first_dts_ = AV_NOPTS_VALUE;
    std::int64_t shift_ = 0;
};

}  // namespace vantor::pipeline
