// The search for the CRF at which one segment's encode reaches a quality
// target with the fewest bits. Pure arithmetic on the trials made so far: the
// caller encodes the segment at next(), measures the encode against the
// source, hands the result to record() and keeps every encode until
// outcome() names the one to keep, so the accepted encode is never made twice.
//
// A trial passes when its score is at least the target. Quality falls as the
// CRF rises, so the search wants the highest CRF that passes; it stops at a
// passing trial less than `tolerance` above the target, when the highest
// passing and the lowest failing CRF are one `step` apart, at a bound that
// settles it (passing at max_crf, failing at min_crf) or after max_trials.
// Guesses between a passing and a failing trial interpolate the two scores
// linearly (the middle after two results on the same side); beyond them they use the slope of the
// two nearest trials, or score_per_crf when there is one trial. Where the metric has a perfect
// score, guesses work on the log of the distance to it, along which scores fall almost in a
// straight line as the CRF rises (VMAF and SSIM curves bend; their log distances do not), so an
// interpolation lands near the target instead of crawling towards it from one side. Every guess
// lies on the step grid from min_crf, inside the bounds, and is never a CRF tried before.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor::target {

struct SearchLimits {
    double target = 0.0;
    // A passing score below target + tolerance is close enough.
    double tolerance = 0.5;
    double min_crf = 0.0;
    double max_crf = 51.0;
    // The encoder's finest CRF step: libx264 takes fractions, libaom whole numbers.
    double step = 0.25;
    // How much the score falls per CRF unit, for a guess from one trial (> 0);
    // with a perfect_score, how much the log of the distance to it grows.
    double score_per_crf = 1.0;
    // The best score the metric gives (100 for VMAF, 1 for SSIM), or none
    // (PSNR): guesses then follow log(perfect_score - score).
    std::optional<double> perfect_score = std::nullopt;
    unsigned max_trials = 6;
};

struct Trial {
    double crf = 0.0;
    double score = 0.0;
    std::uint64_t bits = 0;
};

struct SearchOutcome {
    // Index into trials() of the encode to keep.
    std::size_t kept = 0;
    // False when no trial reached the target within the bounds: the kept one
    // is then the best score found (the lowest CRF tried).
    bool reached = false;
};

class CrfSearch {
public:
    // The first trial is at first_guess, put on the grid inside the bounds.
    CrfSearch(const SearchLimits& limits, double first_guess);

    // The CRF to try next; nothing once the search is done.
    std::optional<double> next() const;

    // The measured result of the encode at the CRF next() gave.
    void record(const Trial& trial);

    bool done() const { return !next().has_value(); }
    const std::vector<Trial>& trials() const { return trials_; }

    // Which trial to keep; call when done() (before any trial: none to keep).
    std::optional<SearchOutcome> outcome() const;

private:
    // The score on the scale guesses are made on; rises with the score.
    double scaled(double score) const;
    double on_grid(double crf) const;
    bool tried(double crf) const;
    std::optional<double> untried_near(double crf, double low, double high) const;

    SearchLimits limits_;
    double first_;
    std::vector<Trial> trials_;
};

}  // namespace vantor::target
