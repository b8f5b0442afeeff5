/*
 * Pools per-frame scores in one pass over the frames, adding each to an overall sum and to the
 * bucket of its second. Both sums hold the pooled unit (relative error for PSNR, the score itself
 * otherwise) and go back to a score only after averaging. A second pass over the buckets finds the
 * worst one.
 */
#include "metrics/quality_summary.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace vantor::metrics {

namespace {

// The quantity whose arithmetic mean is the pooled score, and back.
double pooled_unit(Metric metric, double score)
{
    // Frames of 30 and 40 dB become 0.001 and 0.0001; their mean 0.00055 is about 32.6 dB, not 35.
    // Infinite PSNR becomes 0.
    return metric == Metric::psnr_y ? std::pow(10.0, -score / 10.0) : score;
}

double score_of_pooled(Metric metric, double pooled)
{
    if (metric != Metric::psnr_y)
        return pooled;
    return pooled > 0.0 ? -10.0 * std::log10(pooled) : std::numeric_limits<double>::infinity();
}

struct Accumulator {
    double sum = 0.0;
    std::size_t frames = 0;
};

}  // namespace

QualitySummary summarize(Metric metric, std::span<const double> scores,
                         std::span<const double> times_s)
{
    QualitySummary summary;
    summary.metric = metric;
    summary.frames = scores.size();
    // Empty or mismatched input gives NaN scores, which also keeps front() below from reading an
    // empty span.
    if (scores.empty() || times_s.size() != scores.size()) {
        summary.mean = std::numeric_limits<double>::quiet_NaN();
        summary.worst.score = summary.mean;
        return summary;
    }

    const double origin = times_s.front();
    Accumulator all;
    std::map<std::int64_t, Accumulator> seconds;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const double unit = pooled_unit(metric, scores[i]);
        all.sum += unit;
        ++all.frames;
        const double offset = times_s[i] - origin;
        const auto second =
            offset > 0.0 ? static_cast<std::int64_t>(std::floor(offset)) : std::int64_t{0};
        Accumulator& bucket = seconds[second];
        bucket.sum += unit;
        ++bucket.frames;
    }
    summary.mean = score_of_pooled(metric, all.sum / static_cast<double>(all.frames));

    bool first = true;
    for (const auto& [second, bucket] : seconds) {
        const double score =
            score_of_pooled(metric, bucket.sum / static_cast<double>(bucket.frames));
        // `first` is needed because the default worst score of 0 would beat any positive one. The
        // map runs in ascending seconds, so the strict < keeps the earliest of equals.
        if (first || score < summary.worst.score) {
            summary.worst = WorstSecond{
                .start_s = static_cast<double>(second), .score = score, .frames = bucket.frames};
            first = false;
        }
    }
    return summary;
}

}  // namespace vantor::metrics
