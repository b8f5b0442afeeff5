// Subtitle cues that overlap in time, made into cues that follow one another,
// for a format that shows one cue at a time: MP4 and MOV store mov_text as
// samples back to back, so a cue that starts before the one before it ends
// would cut that one short (to nothing, when both start together, as a sign
// and a line of dialogue often do in ASS). Where cues overlap, each stretch
// of time becomes one cue that holds the lines of every cue shown then, in
// the order the cues came; where none overlap, the cues pass as they are.
//
// A cue is settled once the next one has started (cues come in order of
// start), so each is handed on one cue late, and the last at `finish`.
// Times are ticks of the output stream; nothing here is rounded.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantor::video {

struct TimedCue {
    // A cue shown until further notice (its end unknown) ends where the next
    // cue starts; the last such cue keeps no end.
    static constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

    std::int64_t start = 0;
    std::int64_t end = kNoEnd;
    std::vector<std::string> lines;

    bool operator==(const TimedCue&) const = default;
};

class SequentialCues {
public:
    // Takes the next cue and returns those settled by its start, in order. A
    // cue that starts before time already handed on starts where that ends.
    std::vector<TimedCue> add(TimedCue cue);

    // Returns the cues still held back.
    std::vector<TimedCue> finish();

private:
    // Hands on the stretches of time from `settled_` to `until`.
    void settle(std::int64_t until, std::vector<TimedCue>& ready);

    std::vector<TimedCue> open_;  // in the order they came
    std::int64_t settled_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace vantor::video
