/*
 * Turns the per-segment results of a quality-target search into two texts: a readable console
 * report and a tab-separated table. Both walk the segments in their stored order and number them
 * from 0, so a segment has the same index in each. They share the helpers for scores and bit
 * rates, while the median and the CRF range go into the console headline only. The summary is only
 * read, and the text is returned to the caller.
 */
#include "target/target_summary.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "target/quality_target.hpp"

namespace vantor::target {

namespace {

// Scores with the digits that tell them apart: dB and VMAF to two places,
// SSIM to four.
std::string score_text(metrics::Metric metric, double score)
{
    if (metric == metrics::Metric::ssim_y)
        return fmt::format("{:.4f}", score);
    return fmt::format("{:.2f}", score);
}

double kbit_per_s(const SegmentResult& s)
{
    // A segment without a positive length reports 0 instead of dividing by zero; 1,000,000 bits
    // over 4 s give 250.
    return s.seconds > 0.0 ? static_cast<double>(s.bits) / s.seconds / 1000.0 : 0.0;
}

std::string clock_text(double seconds)
{
    // Negative times become 0 and fractions are cut off, not rounded: 3725.9 s gives 1:02:05.
    const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds));
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace

double median_encodes(const TargetSummary& summary)
{
    // The counts are copied because sorting must not disturb the segment order of the const
    // summary.
    std::vector<std::uint32_t> counts;
    for (const SegmentResult& s : summary.segments)
        counts.push_back(s.encodes);
    if (counts.empty())
        return 0.0;
    std::sort(counts.begin(), counts.end());
    const std::size_t middle = counts.size() / 2;
    if (counts.size() % 2 == 1)
        return counts[middle];
    // Dividing by 2.0 keeps the half: counts 2 and 3 give 2.5.
    return (counts[middle - 1] + counts[middle]) / 2.0;
}

std::string crf_range_text(const TargetSummary& summary)
{
    // Without segments, minmax_element would return end iterators, which must not be dereferenced
    // below.
    if (summary.segments.empty())
        return "none";
    const auto [low, high] = std::minmax_element(
        summary.segments.begin(), summary.segments.end(),
        [](const SegmentResult& a, const SegmentResult& b) { return a.crf < b.crf; });
    if (low->crf == high->crf)
        return fmt::format("{} by segment", low->crf);
    return fmt::format("{} to {} by segment", low->crf, high->crf);
}

std::string console_text(const TargetSummary& summary)
{
    const std::string label(metrics::metric_label(summary.metric));
    const auto below =
        static_cast<std::size_t>(std::count_if(summary.segments.begin(), summary.segments.end(),
                                               [](const SegmentResult& s) { return !s.reached; }));
    // The median can be fractional, so the headline says "encode" only for exactly 1 and "encodes"
    // for values such as 1.5.
    const double median = median_encodes(summary);
    std::string text = fmt::format("Target: {}, {}; CRF {}, median {} encode{} per segment\n",
                                   target_text(summary.metric, summary.target),
                                   below == 0 ? std::string("reached in every segment")
                                              : fmt::format("not reached in {} of {} segments",
                                                            below, summary.segments.size()),
                                   crf_range_text(summary), median, median == 1.0 ? "" : "s");
    for (std::size_t i = 0; i < summary.segments.size(); ++i) {
        const SegmentResult& s = summary.segments[i];
        text += fmt::format(
            "  Segment {} at {} ({:.1f} s): CRF {}, {} {}, {:.0f} kbit/s, {} "
            "encode{}{}\n",
            i, clock_text(s.start_s), s.seconds, s.crf, label, score_text(summary.metric, s.score),
            kbit_per_s(s), s.encodes, s.encodes == 1 ? "" : "s",
            s.reached ? "" : " (below the target: the best within the CRF bounds)");
    }
    return text;
}

std::string file_text(const TargetSummary& summary, std::optional<double> whole_output)
{
    const std::string name(metrics::metric_name(summary.metric));
    std::string text = fmt::format(
        "# Quality target {}: each segment's CRF and its score, measured on its encode against "
        "the input\n",
        target_text(summary.metric, summary.target));
    // The metric's name heads the score column, and these eight headings must stay in step with
    // the fields of the row format below.
    text += fmt::format("segment\tstart_s\tseconds\tcrf\t{}\tkbit_s\tencodes\treached\n", name);
    for (std::size_t i = 0; i < summary.segments.size(); ++i) {
        const SegmentResult& s = summary.segments[i];
        text += fmt::format("{}\t{:.3f}\t{:.3f}\t{}\t{}\t{:.1f}\t{}\t{}\n", i, s.start_s, s.seconds,
                            s.crf, score_text(summary.metric, s.score), kbit_per_s(s), s.encodes,
                            s.reached ? "yes" : "no");
    }
    // The closing line appears only when a whole-output score was given; it starts with '#', like
    // the title, which sets it apart from the rows.
    if (whole_output)
        text += fmt::format(
            "# Whole output: {} {}, pooled from the score of every frame it holds\n",
            metrics::metric_label(summary.metric), score_text(summary.metric, *whole_output));
    return text;
}

}  // namespace vantor::target
