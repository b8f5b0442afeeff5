#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/segments/plan/split_points.hpp"

namespace vantor::pipeline {
namespace {

// `frames` packets of one tick each in file order as an encoder with two
// B-frames writes them (I P B B P B B ...), a key frame every `gop` frames,
// each group closed: its B-frames refer only to pictures of their own group.
std::vector<VideoPacketFacts> closed_gops(int frames, int gop)
{
    std::vector<VideoPacketFacts> packets;
    for (int start = 0; start < frames; start += gop) {
        const int end = std::min(frames, start + gop);
        packets.push_back({start, 1, true, true});
        for (int anchor = start + 3; anchor - 2 < end; anchor += 3) {
            const int shown = std::min(anchor, end - 1);
            if (shown > start)
                packets.push_back({shown, 1, false, false});
            for (int b = anchor - 2; b < std::min(anchor, end - 1); ++b)
                packets.push_back({b, 1, false, false});
        }
    }
    return packets;
}

std::vector<std::int64_t> start_pts(const std::vector<VideoPacketFacts>& packets,
                                    const SplitChoice& choice)
{
    std::vector<std::int64_t> starts;
    for (std::size_t i : choice.starts)
        starts.push_back(packets[i].pts);
    return starts;
}

TEST(SplitPoints, segments_start_at_the_key_frames_nearest_to_equal_shares)
{
    const auto packets = closed_gops(100, 25);
    ASSERT_EQ(packets.size(), 100u);
    struct Case {
        std::uint32_t wanted;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {1, {0}},
        {2, {0, 50}},
        // Targets 33.3 and 66.7: the keys at 25 and 75 are nearer than 50.
        {3, {0, 25, 75}},
        {4, {0, 25, 50, 75}},
    };
    for (const Case& c : cases) {
        const SplitChoice choice = choose_split_points(packets, c.wanted);
        EXPECT_EQ(start_pts(packets, choice), c.starts) << c.wanted;
        EXPECT_TRUE(choice.shortfall.empty()) << c.wanted;
    }
}

TEST(SplitPoints, fewer_segments_than_asked_for_say_why)
{
    const auto packets = closed_gops(100, 25);
    const SplitChoice eight = choose_split_points(packets, 8);
    EXPECT_EQ(start_pts(packets, eight), (std::vector<std::int64_t>{0, 25, 50, 75}));
    EXPECT_EQ(eight.shortfall,
              "8 segments were asked for, but the input has only 3 key frames to split at");

    // Keys at 0, 10, 20 and 30 for four segments of 100 frames: the targets
    // 25, 50 and 75 fall nearest to 20 (the earlier of a tie), 30 and 30 - and
    // two segments cannot start at one frame.
    std::vector<VideoPacketFacts> uneven;
    for (int pts = 0; pts < 100; ++pts) {
        const bool key = pts % 10 == 0 && pts <= 30;
        uneven.push_back({pts, 1, key, key});
    }
    const SplitChoice four = choose_split_points(uneven, 4);
    EXPECT_EQ(start_pts(uneven, four), (std::vector<std::int64_t>{0, 20, 30}));
    EXPECT_EQ(
        four.shortfall,
        "4 segments were asked for, but the key frames to split at lie too unevenly for more");
}

TEST(SplitPoints, only_closed_clean_key_frames_with_timestamps_start_a_segment)
{
    struct Case {
        const char* what;
        std::vector<VideoPacketFacts> packets;
        std::vector<std::int64_t> starts;
        const char* shortfall;
    };
    // pts of packets in file order; K marks a key frame.
    const Case cases[] = {
        {"no packets", {}, {}, ""},
        {"no key frame after the first",
         {{0, 1, true, true}, {1, 1, false, false}, {2, 1, false, false}},
         {0},
         "the input has no key frame after its first to split at"},
        // An open group: the B-frames after the key at 3 are shown before it.
        {"open group of pictures",
         {{0, 1, true, true},
          {1, 1, false, false},
          {4, 1, true, true},
          {2, 1, false, false},
          {3, 1, false, false},
          {5, 1, false, false}},
         {0},
         "none of its 1 further key frames starts a closed group of pictures that decodes afresh"},
        // A key frame that is not an IDR picture may be followed by pictures
        // referring to earlier ones.
        {"key frame that does not start afresh",
         {{0, 1, true, true}, {1, 1, false, false}, {2, 1, true, false}, {3, 1, false, false}},
         {0},
         "none of its 1 further key frames starts a closed group of pictures that decodes afresh"},
        {"a packet without a pts",
         {{0, 1, true, true}, {kNoPts, 1, false, false}, {2, 1, true, true}, {3, 1, false, false}},
         {0},
         "the video packets do not all carry a presentation time, so frames cannot be told apart "
         "after a seek"},
        {"a later key that is fine",
         {{0, 1, true, true},
          {1, 1, false, false},
          {2, 1, true, false},
          {3, 1, true, true},
          {4, 1, false, false}},
         {0, 3},
         ""},
    };
    for (const Case& c : cases) {
        const SplitChoice choice = choose_split_points(c.packets, 2);
        EXPECT_EQ(start_pts(c.packets, choice), c.starts) << c.what;
        EXPECT_EQ(choice.shortfall, c.shortfall) << c.what;
    }
}

// The same packets with every pts and duration `ticks` times longer.
std::vector<VideoPacketFacts> stretched(std::vector<VideoPacketFacts> packets, std::int64_t ticks)
{
    for (VideoPacketFacts& p : packets) {
        p.pts *= ticks;
        p.duration *= ticks;
    }
    return packets;
}

TEST(SplitPoints, a_minimum_length_leaves_short_inputs_fewer_segments_and_says_why)
{
    struct Case {
        const char* what;
        std::vector<VideoPacketFacts> packets;
        int time_base_num;
        int time_base_den;
        std::uint32_t wanted;
        std::uint32_t minimum_seconds;
        std::vector<std::int64_t> starts;  // in frames
        std::int64_t ticks_per_frame;
        const char* shortfall;
    };
    // Frames at 25 fps in a time base of 1/25, a key frame every 2 s.
    const Case cases[] = {
        {"a minute in two", closed_gops(1500, 50), 1, 25, 2, 30, {0, 750}, 1, ""},
        {"a frame short of a minute",
         closed_gops(1499, 50),
         1,
         25,
         2,
         30,
         {0},
         1,
         "2 segments were asked for, but segments last at least 30 s and the input is 59.9 s long"},
        {"100 s hold three of 30 s",
         closed_gops(2500, 50),
         1,
         25,
         4,
         30,
         {0, 850, 1650},
         1,
         "4 segments were asked for, but segments last at least 30 s and the input is 100.0 s "
         "long"},
        {"45.2 s",
         closed_gops(1130, 50),
         1,
         25,
         4,
         30,
         {0},
         1,
         "4 segments were asked for, but segments last at least 30 s and the input is 45.2 s long"},
        {"no minimum", closed_gops(1130, 50), 1, 25, 4, 0, {0, 300, 550, 850}, 1, ""},
        {"long enough for all", closed_gops(3000, 50), 1, 25, 4, 30, {0, 750, 1500, 2250}, 1, ""},
        // Three segments fit, but there is one key frame to split at.
        {"key frames limit further",
         closed_gops(2500, 1250),
         1,
         25,
         4,
         30,
         {0, 1250},
         1,
         "4 segments were asked for, but the input has only 1 key frame to split at"},
        // 30 fps in an MP4 time base of 1/15360: 512 ticks a frame.
        {"a minute at 30 fps in 1/15360",
         stretched(closed_gops(1800, 60), 512),
         1,
         15360,
         4,
         30,
         {0, 900},
         512,
         "4 segments were asked for, but segments last at least 30 s and the input is 60.0 s long"},
        {"a time base of 1001/30000",
         closed_gops(1798, 30),
         1001,
         30000,
         2,
         30,
         {0},
         1,
         "2 segments were asked for, but segments last at least 30 s and the input is 59.9 s long"},
    };
    for (const Case& c : cases) {
        const SplitChoice choice =
            choose_split_points(c.packets, c.wanted,
                                SegmentMinimum{.seconds = c.minimum_seconds,
                                               .time_base_num = c.time_base_num,
                                               .time_base_den = c.time_base_den});
        std::vector<std::int64_t> starts = start_pts(c.packets, choice);
        for (std::int64_t& pts : starts)
            pts /= c.ticks_per_frame;
        EXPECT_EQ(starts, c.starts) << c.what;
        EXPECT_EQ(choice.shortfall, c.shortfall) << c.what;
    }
}

TEST(SplitPoints, presentation_span_runs_to_the_end_of_the_last_frame_shown)
{
    const std::vector<VideoPacketFacts> packets = {{100, 10, true, true},
                                                   {130, 10, false, false},
                                                   {kNoPts, 50, false, false},
                                                   {110, 0, false, false}};
    const PresentationSpan span = presentation_span(packets);
    EXPECT_EQ(span.first, 100);
    EXPECT_EQ(span.end, 140);
    const PresentationSpan none = presentation_span({});
    EXPECT_EQ(none.first, 0);
    EXPECT_EQ(none.end, 0);
}

}  // namespace
}  // namespace vantor::pipeline
