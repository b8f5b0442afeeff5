/*
 * Checks bd_rate_percent, which compares a test curve with an anchor curve and gives the rate
 * difference in percent, negative when the test curve needs less rate for the same quality. The
 * expected numbers come from curves whose answer can be worked out by hand. Swapping the two
 * arguments checks the result against itself, and unusable curves must come back as errors in
 * either position.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quality/bd_rate.hpp"

namespace vantor::quality {
namespace {

// Rates of a curve whose natural log-rate is the straight line q / 5.
std::vector<RatePoint> straight_line(std::vector<double> qualities, double rate_factor = 1.0,
                                     double quality_shift = 0.0)
{
    std::vector<RatePoint> points;
    // The rate is computed from the unshifted q, so a shift moves only the quality: q = 30 with a
    // shift of 1 gives the point (e^6, 31).
    for (double q : qualities)
        points.push_back({rate_factor * std::exp(q / 5.0), q + quality_shift});
    return points;
}

// A bent, camera-like curve: PSNR against kbit/s at five CRFs.
const std::vector<RatePoint> kCamera = {
    {310.0, 31.2}, {520.0, 33.9}, {880.0, 36.4}, {1490.0, 38.8}, {2600.0, 41.0}};

// Takes the points by value, so scaling leaves the shared kCamera unchanged.
std::vector<RatePoint> scaled(std::vector<RatePoint> points, double factor)
{
    for (RatePoint& p : points)
        p.rate *= factor;
    return points;
}

struct KnownCase {
    std::string name;
    std::vector<RatePoint> anchor;
    std::vector<RatePoint> test;
    double expected_percent;
};

TEST(BdRate, curves_with_known_answers_give_them)
{
    const std::vector<KnownCase> cases = {
        {"curve_against_itself", kCamera, kCamera, 0.0},
        {"all_rates_times_0_9", kCamera, scaled(kCamera, 0.9), -10.0},
        {"all_rates_times_1_25", kCamera, scaled(kCamera, 1.25), 25.0},
        // log r = q/5: one quality unit better at every rate means the same
        // quality costs e^(-1/5) of the rate, over the shared range 31..40.
        {"quality_shifted_by_one", straight_line({30, 33, 36, 39, 40}),
         straight_line({30, 33, 36, 39, 40}, 1.0, 1.0), (std::exp(-0.2) - 1.0) * 100.0},
        // The same straight line sampled at other qualities, in another order.
        {"same_line_other_samples", straight_line({30, 32, 35, 38, 41}),
         straight_line({40, 31, 37, 34}), 0.0},
        {"partial_overlap_scaled", straight_line({30, 32, 34, 36}),
         straight_line({33, 35, 37, 39}, 0.5), -50.0},
    };
    for (const KnownCase& c : cases) {
        const Result<double> bd = bd_rate_percent(c.anchor, c.test);
        // Stops the test before a failed result is dereferenced below.
        ASSERT_TRUE(bd.ok()) << c.name << ": " << bd.error().message();
        EXPECT_NEAR(*bd, c.expected_percent, 1e-9) << c.name;
    }
}

TEST(BdRate, swapping_the_curves_inverts_the_ratio)
{
    const std::vector<RatePoint> better = {
        {300.0, 31.5}, {505.0, 34.4}, {860.0, 36.7}, {1450.0, 39.3}, {2500.0, 41.2}};
    const Result<double> forward = bd_rate_percent(kCamera, better);
    const Result<double> backward = bd_rate_percent(better, kCamera);
    ASSERT_TRUE(forward.ok() && backward.ok());
    EXPECT_LT(*forward, 0.0);
    // The two percentages are not simply opposite numbers; their ratios are reciprocal. A forward
    // result of -20 % is a ratio of 0.8 and needs +25 % backward, since 0.8 * 1.25 = 1.
    EXPECT_NEAR((1.0 + *forward / 100.0) * (1.0 + *backward / 100.0), 1.0, 1e-12);
}

TEST(BdRate, unusable_curves_are_errors)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // One point fewer than the four-point curves that the known cases accept.
    const std::vector<RatePoint> three = {kCamera.begin(), kCamera.begin() + 3};
    const std::vector<RatePoint> above = straight_line({50, 52, 54, 56});
    // Starts at quality 41, exactly where kCamera ends, so the shared range has zero width.
    const std::vector<RatePoint> touching = straight_line({41, 42, 43, 44});
    std::vector<RatePoint> zero_rate = kCamera;
    zero_rate[2].rate = 0.0;
    std::vector<RatePoint> same_quality = kCamera;
    // Points 1 and 3 now share quality 33.9 without being neighbours in the input.
    same_quality[3].quality = same_quality[1].quality;
    std::vector<RatePoint> not_finite = kCamera;
    not_finite[0].quality = nan;

    const std::vector<std::pair<std::string, std::vector<RatePoint>>> tests = {
        {"three points", three},
        {"no overlap", above},
        {"ranges only touch", touching},
        {"rate 0", zero_rate},
        {"repeated quality", same_quality},
        {"NaN quality", not_finite},
    };
    for (const auto& [name, test] : tests) {
        EXPECT_FALSE(bd_rate_percent(kCamera, test).ok()) << name << " as test";
        EXPECT_FALSE(bd_rate_percent(test, kCamera).ok()) << name << " as anchor";
    }
}

}  // namespace
}  // namespace vantor::quality
