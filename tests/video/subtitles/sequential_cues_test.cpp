// Overlapping cues made into cues that follow one another, for mov_text:
// each stretch of time holds the lines of every cue shown in it, cues that
// do not overlap pass as they are, and cues of unknown end last until the
// next one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video/subtitles/sequential_cues.hpp"

namespace vantor::video {
namespace {

constexpr std::int64_t kNoEnd = TimedCue::kNoEnd;

TimedCue cue(std::int64_t start, std::int64_t end, std::vector<std::string> lines)
{
    return {.start = start, .end = end, .lines = std::move(lines)};
}

// Every cue settled, in order: those `add` hands on, then those `finish` does.
std::vector<TimedCue> sequence(const std::vector<TimedCue>& cues)
{
    SequentialCues sequential;
    std::vector<TimedCue> out;
    for (const TimedCue& c : cues)
        for (TimedCue& ready : sequential.add(c))
            out.push_back(std::move(ready));
    for (TimedCue& ready : sequential.finish())
        out.push_back(std::move(ready));
    return out;
}

TEST(SequentialCues, overlapping_cues_become_stretches_holding_every_line_shown)
{
    using Cues = std::vector<TimedCue>;
    struct Case {
        const char* what;
        Cues in;
        Cues out;
    };
    const Case cases[] = {
        {"apart, with a gap",
         {cue(120, 480, {"a"}), cue(733, 1234, {"b"})},
         {cue(120, 480, {"a"}), cue(733, 1234, {"b"})}},
        {"back to back",
         {cue(0, 500, {"a"}), cue(500, 900, {"b"})},
         {cue(0, 500, {"a"}), cue(500, 900, {"b"})}},
        {"starting together (a sign and a line)",
         {cue(0, 5000, {"sign"}), cue(0, 5000, {"line"})},
         {cue(0, 5000, {"sign", "line"})}},
        {"one inside another",
         {cue(0, 10, {"a"}), cue(2, 5, {"b"})},
         {cue(0, 2, {"a"}), cue(2, 5, {"a", "b"}), cue(5, 10, {"a"})}},
        {"staggered",
         {cue(0, 6, {"a"}), cue(4, 9, {"b"}), cue(8, 12, {"c"})},
         {cue(0, 4, {"a"}), cue(4, 6, {"a", "b"}), cue(6, 8, {"b"}), cue(8, 9, {"b", "c"}),
          cue(9, 12, {"c"})}},
        {"a cue of several lines",
         {cue(0, 4, {"a1", "a2"}), cue(2, 4, {"b"})},
         {cue(0, 2, {"a1", "a2"}), cue(2, 4, {"a1", "a2", "b"})}},
        {"until further notice",
         {cue(0, kNoEnd, {"a"}), cue(7, 9, {"b"}), cue(9, kNoEnd, {"c"})},
         {cue(0, 7, {"a"}), cue(7, 9, {"b"}), cue(9, kNoEnd, {"c"})}},
        {"without length",
         {cue(3, 3, {"a"}), cue(6, 8, {"b"})},
         {cue(3, 6, {"a"}), cue(6, 8, {"b"})}},
        {"out of order, shown from where the sequence stands",
         {cue(0, 10, {"a"}), cue(20, 30, {"b"}), cue(15, 25, {"c"})},
         {cue(0, 10, {"a"}), cue(20, 25, {"b", "c"}), cue(25, 30, {"b"})}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sequence(c.in), c.out) << c.what;
}

TEST(SequentialCues, a_cue_is_settled_once_the_next_has_started)
{
    SequentialCues sequential;
    EXPECT_TRUE(sequential.add(cue(0, 10, {"a"})).empty());
    // Still shown when "b" starts: only the stretch before it is settled.
    EXPECT_EQ(sequential.add(cue(4, 6, {"b"})), std::vector<TimedCue>{cue(0, 4, {"a"})});
    EXPECT_EQ(sequential.add(cue(20, 30, {"c"})),
              (std::vector<TimedCue>{cue(4, 6, {"a", "b"}), cue(6, 10, {"a"})}));
    EXPECT_EQ(sequential.finish(), std::vector<TimedCue>{cue(20, 30, {"c"})});
    EXPECT_TRUE(sequential.finish().empty());
}

}  // namespace
}  // namespace vantor::video
