// When a converted cue is shown: from its packet's timestamp to the end of
// the packet's duration, each end rounded once into the output's time base.
#include <gtest/gtest.h>

#include "video/subtitles/subtitle_converter.hpp"

namespace vantor::video {
namespace {

TEST(CueTimes, come_from_the_packet_and_the_decoder_only_fills_in_what_the_packet_lacks)
{
    constexpr AVRational ms{1, 1000};
    constexpr AVRational mp4{1, 90000};
    struct Case {
        const char* label;
        std::int64_t pts, dts, duration;
        std::uint32_t start_ms, end_ms;
        AVRational time_base;
        std::int64_t start, end;
    };
    const Case cases[] = {
        {"packet times", 733, 733, 501, 0, 501, ms, 733, 1234},
        // The packet's duration wins over the decoder's rounded end.
        {"90 kHz", 65970, 65970, 45090, 0, 501, mp4, 65970, 111060},
        {"no pts: the decode timestamp", AV_NOPTS_VALUE, 100, 50, 0, 0, ms, 100, 150},
        {"no duration: the decoder's end", 100, 100, 0, 0, 400, ms, 100, 500},
        {"no end known", 100, 100, 0, 0, 0, ms, 100, AV_NOPTS_VALUE},
        {"until further notice", 100, 100, 0, 0, 0xffffffffu, ms, 100, AV_NOPTS_VALUE},
        {"decoder starts later", 1000, 1000, 800, 200, 800, ms, 1200, 1800},
        {"no timestamp at all", AV_NOPTS_VALUE, AV_NOPTS_VALUE, 50, 0, 50, ms, AV_NOPTS_VALUE,
         AV_NOPTS_VALUE},
    };
    for (const Case& c : cases) {
        const CueTimes cue = cue_times(c.pts, c.dts, c.duration, c.start_ms, c.end_ms, c.time_base);
        EXPECT_EQ(cue.start, c.start) << c.label;
        EXPECT_EQ(cue.end, c.end) << c.label;
    }
}

TEST(CueTicks, round_each_end_once_so_durations_do_not_drift)
{
    struct Case {
        const char* label;
        CueTimes cue;
        AVRational from, to;
        std::int64_t pts, duration;
    };
    const Case cases[] = {
        {"milliseconds to 90 kHz, exact", {733, 1234}, {1, 1000}, {1, 90000}, 65970, 45090},
        {"90 kHz to milliseconds", {65970, 111060}, {1, 90000}, {1, 1000}, 733, 501},
        // 1.0005 s and 2.0004 s: each end rounds to the nearest millisecond
        // (1001 and 2000), so the duration is 999, not the rounded 1000.
        {"each end rounded", {90045, 180036}, {1, 90000}, {1, 1000}, 1001, 999},
        {"no end", {100, AV_NOPTS_VALUE}, {1, 1000}, {1, 1000}, 100, 0},
        {"no start", {}, {1, 1000}, {1, 1000}, AV_NOPTS_VALUE, 0},
    };
    for (const Case& c : cases) {
        const CueTicks ticks = rescale_cue(c.cue, c.from, c.to);
        EXPECT_EQ(ticks.pts, c.pts) << c.label;
        EXPECT_EQ(ticks.duration, c.duration) << c.label;
    }
}

}  // namespace
}  // namespace vantor::video
