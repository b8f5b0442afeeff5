#include "target/crf_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantor::target {

namespace {

// CRFs on the grid are sums of steps; closer than this they are the same CRF.
constexpr double kSameCrf = 1e-6;

// A score at (or, by rounding, past) the perfect one is taken as this fraction
// of the tolerance away from it, so its log stays finite on any metric's scale
// (SSIM's distances are a thousand times smaller than VMAF's).
constexpr double kNearestToPerfectInTolerances = 0.01;

}  // namespace

CrfSearch::CrfSearch(const SearchLimits& limits, double first_guess) : limits_(limits)
{
    if (!(limits_.step > 0.0))
        limits_.step = 1.0;
    if (limits_.max_crf < limits_.min_crf)
        limits_.max_crf = limits_.min_crf;
    if (!(limits_.score_per_crf > 0.0))
        limits_.score_per_crf = 1.0;
    first_ = on_grid(first_guess);
}

double CrfSearch::scaled(double score) const
{
    if (!limits_.perfect_score)
        return score;
    const double nearest = std::max(limits_.tolerance * kNearestToPerfectInTolerances,
                                    std::numeric_limits<double>::min());
    return -std::log(std::max(*limits_.perfect_score - score, nearest));
}

double CrfSearch::on_grid(double crf) const
{
    const double low = limits_.min_crf;
    const double last_step = std::floor((limits_.max_crf - low) / limits_.step + kSameCrf);
    double steps = std::isnan(crf) ? 0.0 : std::round((crf - low) / limits_.step);
    steps = std::clamp(steps, 0.0, last_step);
    return low + steps * limits_.step;
}

bool CrfSearch::tried(double crf) const
{
    return std::any_of(trials_.begin(), trials_.end(),
                       [&](const Trial& t) { return std::fabs(t.crf - crf) < kSameCrf; });
}

// The grid point nearest crf inside [low, high] that has not been tried,
// looking outward step by step (the lower one first on a tie).
std::optional<double> CrfSearch::untried_near(double crf, double low, double high) const
{
    const double start = on_grid(crf);
    const double span = (limits_.max_crf - limits_.min_crf) / limits_.step + 1.0;
    for (double k = 0.0; k <= span; k += 1.0) {
        for (const double candidate : {start - k * limits_.step, start + k * limits_.step}) {
            if (candidate < low - kSameCrf || candidate > high + kSameCrf)
                continue;
            if (candidate < limits_.min_crf - kSameCrf || candidate > limits_.max_crf + kSameCrf)
                continue;
            if (!tried(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

std::optional<double> CrfSearch::next() const
{
    if (trials_.empty())
        return first_;
    if (trials_.size() >= limits_.max_trials)
        return std::nullopt;

    const double target = limits_.target;
    const double aim = scaled(target + limits_.tolerance / 2.0);
    const Trial* highest_pass = nullptr;
    for (const Trial& t : trials_)
        if (t.score >= target && (highest_pass == nullptr || t.crf > highest_pass->crf))
            highest_pass = &t;
    const Trial* lowest_fail = nullptr;
    for (const Trial& t : trials_) {
        if (t.score >= target || (highest_pass != nullptr && t.crf < highest_pass->crf))
            continue;
        if (lowest_fail == nullptr || t.crf < lowest_fail->crf)
            lowest_fail = &t;
    }

    const double top = on_grid(limits_.max_crf);
    const double bottom = on_grid(limits_.min_crf);
    if (highest_pass != nullptr) {
        if (highest_pass->score < target + limits_.tolerance)
            return std::nullopt;
        if (highest_pass->crf >= top - kSameCrf)
            return std::nullopt;
    } else if (lowest_fail->crf <= bottom + kSameCrf) {
        return std::nullopt;
    }

    if (highest_pass != nullptr && lowest_fail != nullptr) {
        const double low = highest_pass->crf + limits_.step;
        const double high = lowest_fail->crf - limits_.step;
        if (low > high + kSameCrf)
            return std::nullopt;
        // Interpolation alone crawls along a strongly bent curve from one
        // end; after two results on the same side the middle is tried.
        const std::size_t n = trials_.size();
        const bool same_side_twice =
            n >= 2 && (trials_[n - 1].score >= target) == (trials_[n - 2].score >= target);
        double guess = (highest_pass->crf + lowest_fail->crf) / 2.0;
        if (!same_side_twice) {
            const double pass = scaled(highest_pass->score);
            const double fall = pass - scaled(lowest_fail->score);
            guess =
                highest_pass->crf + (pass - aim) / fall * (lowest_fail->crf - highest_pass->crf);
        }
        return untried_near(std::clamp(guess, low, high), low, high);
    }

    // On one side of the target only: follow the slope of the two nearest
    // trials, never flatter than a quarter of the expected one, so a flat
    // stretch does not send the guess to the bound at once.
    const bool upward = highest_pass != nullptr;
    const Trial& nearest = upward ? *highest_pass : *lowest_fail;
    double slope = limits_.score_per_crf;
    const Trial* second = nullptr;
    for (const Trial& t : trials_) {
        if (&t == &nearest || std::fabs(t.crf - nearest.crf) < kSameCrf)
            continue;
        if (second == nullptr ||
            std::fabs(t.crf - nearest.crf) < std::fabs(second->crf - nearest.crf))
            second = &t;
    }
    if (second != nullptr) {
        const double measured =
            (scaled(second->score) - scaled(nearest.score)) / (nearest.crf - second->crf);
        if (measured > 0.0)
            slope = std::max(measured, limits_.score_per_crf / 4.0);
    }
    const double guess = nearest.crf + (scaled(nearest.score) - aim) / slope;
    if (upward) {
        const double low = nearest.crf + limits_.step;
        return untried_near(std::clamp(guess, low, top), low, top);
    }
    const double high = nearest.crf - limits_.step;
    return untried_near(std::clamp(guess, bottom, high), bottom, high);
}

void CrfSearch::record(const Trial& trial) { trials_.push_back(trial); }

std::optional<SearchOutcome> CrfSearch::outcome() const
{
    if (trials_.empty())
        return std::nullopt;
    std::optional<std::size_t> cheapest_pass;
    std::size_t best_score = 0;
    for (std::size_t i = 0; i < trials_.size(); ++i) {
        const Trial& t = trials_[i];
        if (t.score >= limits_.target && (!cheapest_pass || t.bits < trials_[*cheapest_pass].bits))
            cheapest_pass = i;
        if (t.score > trials_[best_score].score)
            best_score = i;
    }
    if (cheapest_pass)
        return SearchOutcome{*cheapest_pass, true};
    return SearchOutcome{best_score, false};
}

}  // namespace vantor::target
