#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "video/encoder/frame_clock.hpp"

namespace vantor::video {
namespace {

static_assert(kNoTimestamp == AV_NOPTS_VALUE);

constexpr std::int64_t none = kNoTimestamp;

// Stamps the frames in order, each after as many accepted frames as come before it.
std::vector<std::int64_t> stamp_all(FrameClock& clock, const std::vector<FrameTimes>& frames)
{
    std::vector<std::int64_t> stamped;
    for (const FrameTimes& times : frames)
        stamped.push_back(clock.stamp(times, static_cast<std::uint32_t>(stamped.size())));
    return stamped;
}

TEST(FrameClock, a_frame_keeps_its_own_or_the_best_effort_timestamp)
{
    FrameClock clock(512);
    EXPECT_EQ(stamp_all(clock, {{.pts = 1024}, {.pts = none, .best_effort = 1536}, {.pts = 0}}),
              (std::vector<std::int64_t>{1024, 1536, 0}));
}

TEST(FrameClock, frames_without_timestamps_continue_the_clock)
{
    struct Case {
        const char* label;
        std::int64_t frame_step;
        std::vector<FrameTimes> frames;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        // Nothing known yet: a plain frame count stands in.
        {"no stamps at all, 25 fps in 1/25", 1, {{}, {}, {}}, {0, 1, 2}},
        {"no stamps, no frame rate", 0, {{}, {}, {}}, {0, 1, 2}},
        // After stamped frames one step of the frame rate follows the last.
        {"stamped then bare", 512, {{.pts = 1024}, {.pts = 1536}, {}}, {1024, 1536, 2048}},
        // The step learnt from the frames wins over the frame rate's.
        {"learnt distance", 512, {{.pts = 0}, {.pts = 1000}, {}, {}}, {0, 1000, 2000, 3000}},
        {"learnt duration", 0, {{.pts = 90, .duration = 3}, {}, {}}, {90, 93, 96}},
        // One stamp and no frame rate give no step yet: the count stands in.
        {"no frame rate, one stamp", 0, {{.pts = 700}, {}}, {700, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameClock clock(c.frame_step);
        EXPECT_EQ(stamp_all(clock, c.frames), c.expected);
    }
}

TEST(FrameClock, a_packet_without_duration_lasts_one_frame)
{
    FrameClock with_rate(512);
    EXPECT_EQ(with_rate.packet_duration(), 512);
    stamp_all(with_rate, {{.pts = 0, .duration = 40}});
    EXPECT_EQ(with_rate.packet_duration(), 512);

    FrameClock without_rate(0);
    EXPECT_EQ(without_rate.packet_duration(), 0);
    stamp_all(without_rate, {{.pts = 0}, {.pts = 3600}});
    EXPECT_EQ(without_rate.packet_duration(), 3600);
    stamp_all(without_rate, {{.pts = 7200, .duration = 1800}});
    EXPECT_EQ(without_rate.packet_duration(), 1800);
}

}  // namespace
}  // namespace vantor::video
