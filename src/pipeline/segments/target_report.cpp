/*
 * Gathers the results of a quality-target run from the searches kept in the work folder.
 * target_outcome_of goes through the segments in order, turns the kept trial of each into a row of
 * the summary and appends its frame scores to one list for the whole video. The time helpers place
 * segments and frames in seconds, each with a fallback for when its first source of timestamps
 * does not serve. Scores and times are matched by position, so both lists must follow the same
 * frame order.
 */
#include "pipeline/segments/target_report.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "dravel/format/sidecar_path.hpp"
#include "pipeline/segments/plan/split_points.hpp"
#include "pipeline/segments/segment_search.hpp"

namespace vantor::pipeline {

namespace {

// The frames' display times in seconds from the first, from the pieces'
// packets (one per frame); evenly spread over the video when the packets do
// not tell (another count than the frames measured).
std::vector<double> frame_times(const Plan& plan, const std::vector<Piece>& pieces,
                                std::size_t frames)
{
    std::vector<double> times;
    for (const Piece& piece : pieces) {
        std::vector<std::int64_t> pts;
        for (const PiecePacket& packet : piece.packets)
            pts.push_back(packet.pts);
        // Packets may be stored in decoding order, which differs from display order when frames
        // are reordered: 0, 3, 1, 2 becomes 0, 1, 2, 3. Sorting piece by piece keeps the pieces
        // themselves in order.
        std::sort(pts.begin(), pts.end());
        for (const std::int64_t t : pts)
            times.push_back(static_cast<double>(t) * piece.time_base_num / piece.time_base_den);
    }
    // With another count, a time would be paired with the wrong frame's score, so the packet times
    // are then dropped altogether.
    if (times.size() == frames && !times.empty()) {
        const double first = times.front();
        for (double& t : times)
            t -= first;
        return times;
    }
    // Even spacing over the plan's length: with 250 frames in 10 s, frame 25 falls at 1.0 s. A
    // zero denominator means no usable time base, and every frame then gets time 0.
    const double seconds = plan.time_base_den == 0
                               ? 0.0
                               : static_cast<double>(plan.end_pts - plan.first_pts) *
                                     plan.time_base_num / plan.time_base_den;
    times.assign(frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i)
        times[i] = seconds * static_cast<double>(i) / static_cast<double>(frames);
    return times;
}

struct SegmentSpan {
    double start_s = 0.0;
    double seconds = 0.0;
};

// When a piece's frames are shown, in seconds of its time base: from its
// first frame to the end of its last.
SegmentSpan piece_span(const Piece& piece)
{
    // The limits are starting values that the first packet replaces. The piece must have at least
    // one packet, or the subtraction below would overflow, and a nonzero time base denominator;
    // segment_span checks both before calling.
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t until = std::numeric_limits<std::int64_t>::min();
    for (const PiecePacket& packet : piece.packets) {
        first = std::min(first, packet.pts);
        // A negative duration counts as 0. The maximum is taken over all packets because the last
        // one stored need not be the last one shown: times 0, 2, 1 with duration 1 end at 3.
        until = std::max(until, packet.pts + std::max<std::int64_t>(packet.duration, 0));
    }
    const double tick = static_cast<double>(piece.time_base_num) / piece.time_base_den;
    return {static_cast<double>(first) * tick, static_cast<double>(until - first) * tick};
}

// Where segment i lies from the input's presentation times; from its
// piece's packets when the input's packets carry none (an AVI file gives
// decoding times only), as the encoder stamped every frame it was given.
SegmentSpan segment_span(const Plan& plan, const std::vector<Piece>& pieces, std::uint32_t i)
{
    const std::int64_t start = plan.segments[i].start_pts;
    // A segment ends where the next one starts; the last has no next and ends with the video.
    const std::int64_t end =
        i + 1 < plan.segment_count() ? plan.segments[i + 1].start_pts : plan.end_pts;
    // The plan's times serve only when both ends are known and in order. With a time base of 1/25,
    // first_pts 50, start 550 and end 1050, the segment starts at 20 s and lasts 20 s.
    if (plan.time_base_den != 0 && start != kNoPts && end != kNoPts && end > start &&
        start >= plan.first_pts) {
        const double tick = static_cast<double>(plan.time_base_num) / plan.time_base_den;
        return {static_cast<double>(start - plan.first_pts) * tick,
                static_cast<double>(end - start) * tick};
    }
    const auto usable = [](const Piece& piece) {
        return !piece.packets.empty() && piece.time_base_den != 0;
    };
    // The first piece is needed as well, since its start is the zero point for the others. Without
    // usable packets the span stays 0 for both start and length.
    if (i >= pieces.size() || !usable(pieces[i]) || !usable(pieces.front()))
        return {};
    const SegmentSpan shown = piece_span(pieces[i]);
    // Clamped so that a piece whose timestamps begin before those of the first piece does not get
    // a negative start.
    return {std::max(0.0, shown.start_s - piece_span(pieces.front()).start_s), shown.seconds};
}

}  // namespace

Result<TargetOutcome> target_outcome_of(const WorkDir& work, const Plan& plan,
                                        const std::vector<Piece>& pieces,
                                        const target::QualityTarget& goal)
{
    target::TargetSummary summary{.metric = goal.metric, .target = goal.value, .segments = {}};
    std::vector<double> scores;
    for (std::uint32_t i = 0; i < plan.segment_count(); ++i) {
        auto search = read_segment_search(work, plan, i);
        if (!search)
            return std::move(search).error();
        // Two separate cases: the read itself can fail, which is returned above, or it can succeed
        // and find no search for this segment.
        if (!search->has_value())
            return Error(
                fmt::format("Segment {} has no quality search: it was encoded without "
                            "--target",
                            i));
        const SegmentSearch& found = **search;
        const SegmentSpan span = segment_span(plan, pieces, i);
        const target::Trial& kept = found.kept_trial();
        // Appended in segment order, the same order in which frame_times goes through the pieces.
        scores.insert(scores.end(), found.kept_scores.begin(), found.kept_scores.end());
        summary.segments.push_back(target::SegmentResult{
            .start_s = span.start_s,
            .seconds = span.seconds,
            .crf = kept.crf,
            .score = kept.score,
            .bits = kept.bits,
            .encodes = static_cast<std::uint32_t>(found.trials.size()),
            .reached = found.reached,
        });
    }
    // Has to come after the loop, as the number of scores decides whether the packet times can be
    // used.
    const std::vector<double> times = frame_times(plan, pieces, scores.size());
    return TargetOutcome{.summary = std::move(summary),
                         .output = metrics::summarize(goal.metric, scores, times)};
}

std::string target_file_path(const std::string& output)
{
    const std::string sidecar = dravel::default_sidecar_path(output);
    constexpr std::string_view extension = "dravel";
    // Only the extension's letters are cut and the dot before them stays, so "clip.dravel" becomes
    // "clip." and then "clip.target.txt". This relies on the sidecar path ending in that
    // extension.
    return sidecar.substr(0, sidecar.size() - extension.size()) + "target.txt";
}

}  // namespace vantor::pipeline
