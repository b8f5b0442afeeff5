/*
 * Chooses the packets at which a video is cut, from timestamps and flags alone.
 * choose_split_points measures the presentation span, lowers the count if a minimum length demands
 * it, collects the packets a segment may start at, and takes the one nearest to each equal share
 * of the span. Each early return leaves a usable choice, and where fewer segments come out than
 * were asked for, the shortfall says why. The times are compared as plain integers, so packets
 * without one are turned away before the search.
 */
#include "pipeline/segments/plan/split_points.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace vantor::pipeline {

namespace {

// Packets where a segment may start: see the header.
std::vector<std::size_t> split_candidates(std::span<const VideoPacketFacts> packets,
                                          std::size_t& keys_after_first)
{
    // The caller must pass at least one packet, as the first is read unconditionally. later_min[i]
    // is the smallest pts from packet i to the end, filled from the back; its extra last entry is
    // the largest value, so the final packet needs no special case.
    const std::size_t n = packets.size();
    std::vector<std::int64_t> later_min(n + 1, std::numeric_limits<std::int64_t>::max());
    for (std::size_t i = n; i-- > 0;)
        later_min[i] = std::min(later_min[i + 1], packets[i].pts);
    std::vector<std::size_t> candidates;
    keys_after_first = 0;
    std::int64_t earlier_max = packets[0].pts;
    for (std::size_t i = 1; i < n; ++i) {
        const VideoPacketFacts& p = packets[i];
        if (p.key) {
            ++keys_after_first;
            // Nothing before may be shown at or after this packet, and nothing later before it.
            // With pts 0 3 1 2 4 and a key at 4, the earlier maximum is 3 and the later minimum 4,
            // so it qualifies. With 0 1 2 6 4 5 and a key at 6, the later minimum is 4, so it does
            // not.
            if (p.clean_start && earlier_max < p.pts && later_min[i] >= p.pts)
                candidates.push_back(i);
        }
        earlier_max = std::max(earlier_max, p.pts);
    }
    return candidates;
}

// How many segments of at least `minimum` the span holds, at least 1 and at
// most `wanted`.
std::uint32_t segments_that_fit(std::uint64_t span, std::uint32_t wanted,
                                const SegmentMinimum& minimum)
{
    if (minimum.seconds == 0 || minimum.time_base_num <= 0 || minimum.time_base_den <= 0)
        return wanted;
    // seconds * den / num ticks, rounded up; at most 2^32 * 2^31, so no overflow.
    const auto num = static_cast<std::uint64_t>(minimum.time_base_num);
    const auto den = static_cast<std::uint64_t>(minimum.time_base_den);
    const std::uint64_t shortest = (std::uint64_t{minimum.seconds} * den + num - 1) / num;
    // The shortest length in ticks is rounded up, the number of them in the span down. For 10 s at
    // 1001/30000 the shortest is 300 ticks, so a span of 1000 ticks holds 3.
    const std::uint64_t fit = shortest == 0 ? wanted : span / shortest;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

}  // namespace

PresentationSpan presentation_span(std::span<const VideoPacketFacts> packets)
{
    bool any = false;
    PresentationSpan span;
    for (const VideoPacketFacts& p : packets) {
        if (p.pts == kNoPts)
            continue;
        // An unknown duration counts as zero, so the packet still marks the time at which it
        // starts.
        const std::int64_t duration = std::max<std::int64_t>(p.duration, 0);
        // Compared against the maximum less the duration, because adding first could overflow; the
        // end then stays at the largest value.
        const std::int64_t shown_until = p.pts > std::numeric_limits<std::int64_t>::max() - duration
                                             ? std::numeric_limits<std::int64_t>::max()
                                             : p.pts + duration;
        // The first packet with a pts replaces the initial zeros instead of being compared with
        // them; otherwise a video starting at 90000 would seem to start at 0.
        span.first = any ? std::min(span.first, p.pts) : p.pts;
        span.end = any ? std::max(span.end, shown_until) : shown_until;
        any = true;
    }
    return span;
}

SplitChoice choose_split_points(std::span<const VideoPacketFacts> packets, std::uint32_t wanted,
                                const SegmentMinimum& minimum)
{
    SplitChoice choice;
    if (packets.empty())
        return choice;
    // The first segment takes the first packet whatever its flags are, so that nothing at the
    // front of the input is left out.
    choice.starts.push_back(0);
    if (wanted <= 1)
        return choice;
    const auto segments_text = [wanted] {
        return fmt::format("{} segments were asked for", wanted);
    };
    if (std::any_of(packets.begin(), packets.end(),
                    [](const VideoPacketFacts& p) { return p.pts == kNoPts; })) {
        choice.shortfall =
            "the video packets do not all carry a presentation time, so frames cannot be "
            "told apart after a seek";
        return choice;
    }

    const auto [first, end] = presentation_span(packets);
    // j / count of the span, without overflow: the span fits 64 unsigned bits.
    const std::uint64_t span = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(first);
    const std::uint32_t count = segments_that_fit(span, wanted, minimum);
    // Kept aside for now: if fewer segments are cut than even the minimum length allows, the key
    // frames are the reason to report, not the length.
    std::string length_shortfall;
    if (count < wanted) {
        // Tenths rounded down: an input a frame short of two minimums must
        // not read as long enough for them.
        const double tenths = std::floor(static_cast<double>(span) * minimum.time_base_num * 10 /
                                         minimum.time_base_den);
        // With a minimum of 10 s, 19.96 s is shown as 19.9 s, where plain rounding would print
        // 20.0 s.
        length_shortfall =
            fmt::format("{}, but segments last at least {} s and the input is {:.1f} s long",
                        segments_text(), minimum.seconds, tenths / 10);
        if (count == 1) {
            choice.shortfall = std::move(length_shortfall);
            return choice;
        }
    }

    std::size_t keys_after_first = 0;
    const std::vector<std::size_t> candidates = split_candidates(packets, keys_after_first);
    if (candidates.empty()) {
        choice.shortfall =
            keys_after_first == 0
                ? std::string("the input has no key frame after its first to split at")
                : fmt::format(
                      "none of its {} further key frames starts a closed group of pictures "
                      "that decodes afresh",
                      keys_after_first);
        return choice;
    }

    // Splitting off the remainder keeps the products small. A span of 1001 in 3 parts has whole
    // 333 and rest 2, so the offsets are 333 and 666 + 4 / 3 = 667.
    const std::uint64_t whole = span / count;
    const std::uint64_t rest = span % count;
    for (std::uint32_t j = 1; j < count; ++j) {
        const std::uint64_t offset = whole * j + rest * j / count;
        const auto target = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
        // Candidates are in presentation order too: each is shown after
        // everything before it. The nearest one wins, the earlier on a tie.
        const auto after =
            std::lower_bound(candidates.begin(), candidates.end(), target,
                             [&](std::size_t c, std::int64_t t) { return packets[c].pts < t; });
        // The first candidate at or after the target, or the last one when all lie before it. The
        // candidate just before is then weighed against it: for target 500, candidates at 400 and
        // 600 are equally near and 400 is taken.
        std::size_t best = after == candidates.end() ? candidates.back() : *after;
        if (after != candidates.begin()) {
            const std::size_t before = *(after - 1);
            if (after == candidates.end() ||
                target - packets[before].pts <= packets[best].pts - target)
                best = before;
        }
        // Two targets can share their nearest candidate when key frames are sparse. The second is
        // dropped, which keeps the starts strictly rising and each segment non-empty.
        if (best > choice.starts.back())
            choice.starts.push_back(best);
    }
    // All the segments the length allows were cut, so the text about the minimum length is the
    // reason, or stays empty when nothing was reduced.
    if (choice.starts.size() == count) {
        choice.shortfall = std::move(length_shortfall);
    } else {
        // The first segment needs no candidate, so two candidates allow three segments at most.
        // With enough candidates, the count was missed because targets shared one.
        if (candidates.size() + 1 < count)
            choice.shortfall =
                fmt::format("{}, but the input has only {} key frame{} to split at",
                            segments_text(), candidates.size(), candidates.size() == 1 ? "" : "s");
        else
            choice.shortfall = fmt::format(
                "{}, but the key frames to split at lie too unevenly for more", segments_text());
    }
    return choice;
}

}  // namespace vantor::pipeline
