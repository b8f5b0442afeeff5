/*
 * Tests how frame times are moved back when a decoder's reordering makes them late. A pure
 * function works out the shift from the first packet and the first frame; a small stateful object
 * notes the packet, decides the shift at the first frame and applies it to later ones. Packets
 * must therefore be noted before the first frame is corrected.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "av/handles.hpp"
#include "pipeline/input/reorder_delay.hpp"

namespace vantor::pipeline {
namespace {

constexpr std::int64_t none = AV_NOPTS_VALUE;

TEST(ReorderDelayShift, takes_off_the_lateness_only_where_the_container_has_no_presentation_times)
{
    struct Case {
        const char* what;
        std::int64_t packet_pts, packet_dts, frame_pts, frame_time;
        int reorder_frames;
        std::int64_t step;
        std::int64_t shift;
    };
    // The shift is the lateness, frame_time - packet_dts, but at most reorder_frames * step. With
    // dts 0, frame time 3, one reordered frame and step 1 it is 1, not 3, so the frame lands at 2
    // and the gap from dropped frames remains.
    const Case cases[] = {
        {"AVI with B-frames: first frame one frame late", none, 0, none, 1, 1, 1, 1},
        {"same in a finer time base", none, 0, none, 512, 1, 512, 512},
        {"a later start keeps its place", none, 250, none, 251, 1, 1, 1},
        {"frames dropped at the start stay dropped", none, 0, none, 3, 1, 1, 1},
        {"not late at all", none, 0, none, 0, 1, 1, 0},
        {"earlier than the first packet", none, 5, none, 4, 1, 1, 0},
        {"the packet has a pts: trusted", 2, 0, none, 1, 1, 1, 0},
        {"the frame has its own pts: trusted", none, 0, 1, 1, 1, 1, 0},
        {"no dts to anchor to", none, none, none, 1, 1, 1, 0},
        {"no time for the frame", none, 0, none, none, 1, 1, 0},
        {"a decoder that does not reorder", none, 0, none, 1, 0, 1, 0},
        {"no frame length known", none, 0, none, 1, 1, 0, 0},
        {"two frames of delay", none, 0, none, 2, 2, 1, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reorder_delay_shift(c.packet_pts, c.packet_dts, c.frame_pts, c.frame_time,
                                      c.reorder_frames, c.step),
                  c.shift)
            << c.what;
}

TEST(ReorderDelayCorrection, shifts_every_frame_by_what_the_first_one_decided)
{
    av::PacketPtr first = av::make_packet();
    first->pts = none;
    first->dts = 0;
    av::PacketPtr second = av::make_packet();
    // If this packet were used instead of the first, its pts would make the shift 0 and the checks
    // below would fail.
    second->pts = 7;
    second->dts = 1;
    ReorderDelayCorrection correction;
    correction.note_packet(*first);
    correction.note_packet(*second);  // only the first packet counts

    av::FramePtr frame = av::make_frame();
    frame->pts = none;
    frame->best_effort_timestamp = 1;
    frame->pkt_duration = 1;
    correction.correct(*frame, 1, 0);
    // A missing pts must stay missing; subtracting from the marker would overflow.
    EXPECT_EQ(frame->pts, none);
    EXPECT_EQ(frame->best_effort_timestamp, 0);

    frame->pts = 2;
    frame->best_effort_timestamp = 2;
    correction.correct(*frame, 0, 0);  // decided already: the depth no longer matters
    EXPECT_EQ(frame->pts, 1);
    EXPECT_EQ(frame->best_effort_timestamp, 1);
}

}  // namespace
}  // namespace vantor::pipeline
