#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "target/crf_search.hpp"

namespace vantor::target {
namespace {

using Curve = std::function<double(double)>;

// Runs a search to its end against a score curve; bits halve every 6 CRF.
CrfSearch run_against(const SearchLimits& limits, double first_guess, const Curve& score)
{
    CrfSearch search(limits, first_guess);
    while (const auto crf = search.next()) {
        const double bits = 1e6 * std::pow(2.0, -*crf / 6.0);
        search.record({*crf, score(*crf), static_cast<std::uint64_t>(bits)});
    }
    return search;
}

bool on_grid(double crf, const SearchLimits& limits)
{
    const double steps = (crf - limits.min_crf) / limits.step;
    return std::fabs(steps - std::round(steps)) < 1e-9;
}

// Every guess lies on the grid inside the bounds and none is made twice.
void expect_well_formed(const CrfSearch& search, const SearchLimits& limits)
{
    const auto& trials = search.trials();
    EXPECT_LE(trials.size(), limits.max_trials);
    for (std::size_t i = 0; i < trials.size(); ++i) {
        EXPECT_GE(trials[i].crf, limits.min_crf) << i;
        EXPECT_LE(trials[i].crf, limits.max_crf) << i;
        EXPECT_TRUE(on_grid(trials[i].crf, limits)) << trials[i].crf;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(trials[i].crf, trials[j].crf) << "tried twice";
    }
}

TEST(CrfSearch, finds_the_highest_crf_that_reaches_the_target_on_smooth_curves)
{
    struct Case {
        const char* what;
        double first_guess;
        double step;
        Curve score;
        std::size_t most_trials;
    };
    const Case cases[] = {
        {"linear, guess too low", 18.0, 0.25, [](double c) { return 110.0 - 0.8 * c; }, 3},
        {"linear, guess too high", 34.0, 0.25, [](double c) { return 110.0 - 0.8 * c; }, 3},
        {"steep, guess right", 23.0, 0.25, [](double c) { return 140.0 - 2.0 * c; }, 3},
        {"convex", 20.0, 0.25, [](double c) { return 100.0 - 0.004 * c * c * c / 3.0; }, 5},
        // A first guess far off on a strongly bent curve.
        {"saturating", 40.0, 0.25, [](double c) { return 99.0 - std::exp((c - 10.0) / 6.0); }, 8},
        {"whole steps (AV1)", 30.0, 1.0, [](double c) { return 120.0 - 0.6 * c; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchLimits limits{.target = 93.0,
                            .tolerance = 0.5,
                            .min_crf = 0.0,
                            .max_crf = 63.0,
                            .step = c.step,
                            .score_per_crf = 1.0,
                            .max_trials = 8};
        const CrfSearch search = run_against(limits, c.first_guess, c.score);
        expect_well_formed(search, limits);
        const auto outcome = search.outcome();
        ASSERT_TRUE(outcome.has_value());
        ASSERT_TRUE(outcome->reached);
        const Trial& kept = search.trials()[outcome->kept];
        EXPECT_GE(kept.score, 93.0);
        // Either close to the target, or the next CRF up on the grid misses it.
        EXPECT_TRUE(kept.score < 93.5 || c.score(kept.crf + c.step) < 93.0)
            << "kept crf " << kept.crf << " scores " << kept.score;
        EXPECT_LE(search.trials().size(), c.most_trials) << "too many encodes";
    }
}

// A search on the log distance to `perfect`, over libx264's range and step.
SearchLimits log_distance_limits(double target, double tolerance, double slope, double perfect)
{
    return SearchLimits{.target = target,
                        .tolerance = tolerance,
                        .min_crf = 0.0,
                        .max_crf = 51.0,
                        .step = 0.25,
                        .score_per_crf = slope,
                        .perfect_score = perfect,
                        .max_trials = 6};
}

// The search reaches the target and keeps an encode within the tolerance (or
// one whose next CRF step misses), in at most three encodes: an interpolation
// on the log distance lands instead of crawling towards it from one side.
void expect_lands_in_three(const SearchLimits& limits, double first_guess, const Curve& score)
{
    const CrfSearch search = run_against(limits, first_guess, score);
    expect_well_formed(search, limits);
    ASSERT_TRUE(search.outcome()->reached);
    const Trial& kept = search.trials()[search.outcome()->kept];
    EXPECT_TRUE(kept.score < limits.target + limits.tolerance ||
                score(kept.crf + limits.step) < limits.target)
        << "kept crf " << kept.crf << " scores " << kept.score;
    EXPECT_LE(search.trials().size(), 3u);
}

// VMAF curves of real clips bend (the score falls faster as the CRF rises)
// while log(100 - VMAF) rises almost in a straight line; these are of that
// shape, with the slopes of a time-lapse, a talking head and night traffic.
TEST(CrfSearch, scores_with_a_perfect_value_are_searched_on_their_log_distance_to_it)
{
    struct Case {
        const char* what;
        double log_slope;  // per CRF step
        double crf_at_93;
    };
    const Case cases[] = {{"flat", 0.10, 21.4}, {"middle", 0.135, 25.1}, {"steep", 0.21, 28.6}};
    for (const Case& c : cases) {
        const Curve vmaf = [&](double crf) {
            return 100.0 - 7.0 * std::exp(c.log_slope * (crf - c.crf_at_93));
        };
        for (const double first_guess : {c.crf_at_93 - 2.0, c.crf_at_93, c.crf_at_93 + 2.0}) {
            SCOPED_TRACE(testing::Message() << c.what << ", first guess " << first_guess);
            expect_lands_in_three(log_distance_limits(93.0, 0.5, 0.15, 100.0), first_guess, vmaf);
        }
    }
    {
        // SSIM near 1: a target of 0.999 is searched as finely as VMAF 93.
        SCOPED_TRACE("SSIM 0.999");
        const Curve ssim = [](double crf) { return 1.0 - 0.0005 * std::exp(0.08 * (crf - 20.0)); };
        expect_lands_in_three(log_distance_limits(0.999, 0.0002, 0.08, 1.0), 20.0, ssim);
    }

    // A score at the perfect value (or past it by rounding) still gives a finite guess.
    SearchLimits limits{
        .target = 93.0, .score_per_crf = 0.15, .perfect_score = 100.0, .max_trials = 6};
    CrfSearch saturated(limits, 10.0);
    saturated.record({10.0, 100.0, 9000});
    const auto next = saturated.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, 10.0);
    EXPECT_LE(*next, limits.max_crf);
}

TEST(CrfSearch, bounds_settle_a_target_out_of_reach_either_way)
{
    SearchLimits limits{.target = 93.0, .min_crf = 18.0, .max_crf = 40.0, .max_trials = 8};
    // Too hard: even min_crf scores 90. The best score is kept, not reached.
    const CrfSearch hard = run_against(limits, 25.0, [](double c) { return 99.0 - 0.5 * c; });
    expect_well_formed(hard, limits);
    ASSERT_TRUE(hard.outcome().has_value());
    EXPECT_FALSE(hard.outcome()->reached);
    EXPECT_EQ(hard.trials()[hard.outcome()->kept].crf, 18.0);
    // Too easy: max_crf still scores 96. The smallest encode is kept.
    const CrfSearch easy = run_against(limits, 25.0, [](double c) { return 116.0 - 0.5 * c; });
    expect_well_formed(easy, limits);
    ASSERT_TRUE(easy.outcome()->reached);
    EXPECT_EQ(easy.trials()[easy.outcome()->kept].crf, 40.0);
    // A first guess outside the bounds starts at the bound.
    EXPECT_EQ(CrfSearch(limits, 60.0).next(), 40.0);
    EXPECT_EQ(CrfSearch(limits, -3.0).next(), 18.0);
    EXPECT_EQ(CrfSearch(limits, 23.1).next(), 23.0);
}

TEST(CrfSearch, keeps_the_fewest_bits_that_pass_and_stops_after_max_trials)
{
    SearchLimits limits{.target = 93.0, .max_trials = 3};
    CrfSearch search(limits, 20.0);
    search.record({20.0, 97.0, 5000});
    search.record({26.0, 93.2, 3000});
    // Close enough: done without a third encode.
    EXPECT_FALSE(search.next().has_value());
    EXPECT_EQ(search.outcome()->kept, 1u);

    // A noisy curve: a lower CRF passing with fewer bits is kept.
    CrfSearch noisy(limits, 20.0);
    noisy.record({20.0, 96.0, 2500});
    noisy.record({25.0, 92.0, 3000});
    noisy.record({22.0, 95.0, 2800});
    EXPECT_FALSE(noisy.next().has_value()) << "three trials are the limit";
    EXPECT_TRUE(noisy.outcome()->reached);
    EXPECT_EQ(noisy.outcome()->kept, 0u);
    EXPECT_FALSE(CrfSearch(limits, 20.0).outcome().has_value());
}

TEST(CrfSearch, random_monotone_curves_end_well_formed_with_the_best_pass)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> slope(0.2, 3.0);
    std::uniform_real_distribution<double> start(70.0, 160.0);
    std::uniform_real_distribution<double> guess(0.0, 51.0);
    std::uniform_real_distribution<double> wobble(0.0, 0.3);
    for (int round = 0; round < 500; ++round) {
        const double s = slope(random);
        const double a = start(random);
        const double w = wobble(random);
        const Curve curve = [=](double c) { return a - s * c + w * std::sin(c); };
        SearchLimits limits{.target = 93.0, .min_crf = 10.0, .max_crf = 51.0, .max_trials = 7};
        const CrfSearch search = run_against(limits, guess(random), curve);
        SCOPED_TRACE(testing::Message() << "round " << round << " a=" << a << " s=" << s);
        expect_well_formed(search, limits);
        const auto outcome = search.outcome();
        ASSERT_TRUE(outcome.has_value());
        bool any_pass = false;
        for (const Trial& t : search.trials())
            any_pass = any_pass || t.score >= 93.0;
        EXPECT_EQ(outcome->reached, any_pass);
        if (curve(limits.min_crf) >= 93.0) {
            EXPECT_TRUE(outcome->reached) << "the target was reachable";
        }
    }
}

}  // namespace
}  // namespace vantor::target
