#include "video/subtitles/sequential_cues.hpp"

#include <algorithm>

namespace vantor::video {

std::vector<TimedCue> SequentialCues::add(TimedCue cue)
{
    std::vector<TimedCue> ready;
    // Until further notice means until this cue.
    for (TimedCue& open : open_)
        if (open.end == TimedCue::kNoEnd)
            open.end = std::max(cue.start, open.start);
    settle(cue.start, ready);
    // Nothing is shown between what was handed on and this cue.
    if (open_.empty())
        settled_ = std::max(settled_, cue.start);
    cue.start = std::max(cue.start, settled_);
    // A cue without length is shown until the next, as a sample without
    // duration is.
    if (cue.end <= cue.start)
        cue.end = TimedCue::kNoEnd;
    open_.push_back(std::move(cue));
    return ready;
}

std::vector<TimedCue> SequentialCues::finish()
{
    std::vector<TimedCue> ready;
    settle(TimedCue::kNoEnd, ready);
    return ready;
}

void SequentialCues::settle(std::int64_t until, std::vector<TimedCue>& ready)
{
    while (!open_.empty() && settled_ < until) {
        // The stretch lasts until the first cue shown in it ends.
        std::int64_t next = until;
        for (const TimedCue& open : open_)
            if (open.end > settled_ && open.end < next)
                next = open.end;
        TimedCue stretch{.start = settled_, .end = next, .lines = {}};
        for (const TimedCue& open : open_)
            if (open.end > settled_)
                stretch.lines.insert(stretch.lines.end(), open.lines.begin(), open.lines.end());
        if (!stretch.lines.empty())
            ready.push_back(std::move(stretch));
        settled_ = next;
        std::erase_if(open_, [this](const TimedCue& open) { return open.end <= settled_; });
    }
}

}  // namespace vantor::video
