// Reading --target's text and setting up a segment's search from it.
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "target/quality_target.hpp"

namespace vantor::target {
namespace {

TEST(QualityTarget, reads_a_metric_and_a_score_it_can_give)
{
    const struct {
        const char* text;
        metrics::Metric metric;
        double value;
    } good[] = {
        {"vmaf=93", metrics::Metric::vmaf, 93.0},
        {"vmaf-neg=90.5", metrics::Metric::vmaf_neg, 90.5},
        {"ssim=0.98", metrics::Metric::ssim_y, 0.98},
        {"psnr=42", metrics::Metric::psnr_y, 42.0},
        {"vmaf=100", metrics::Metric::vmaf, 100.0},
    };
    for (const auto& c : good) {
        const auto parsed = parse_target(c.text);
        ASSERT_TRUE(std::holds_alternative<TargetText>(parsed)) << c.text;
        EXPECT_EQ(std::get<TargetText>(parsed).metric, c.metric) << c.text;
        EXPECT_EQ(std::get<TargetText>(parsed).value, c.value) << c.text;
    }
    const struct {
        const char* text;
        const char* complaint;
    } bad[] = {
        {"vmaf", "is not METRIC=VALUE"},
        {"93", "is not METRIC=VALUE"},
        {"quality=93", "'quality' is not a metric"},
        {"VMAF=93", "is not a metric"},
        {"vmaf=", "'' is not a number"},
        {"vmaf=93%", "is not a number"},
        {"vmaf=nan", "is not a number"},
        {"vmaf=101", "out of its range"},
        {"ssim=1.5", "out of its range"},
        {"psnr=0", "out of its range"},
        {"psnr=-3", "out of its range"},
    };
    for (const auto& c : bad) {
        const auto parsed = parse_target(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
        EXPECT_NE(std::get<std::string>(parsed).find(c.complaint), std::string::npos)
            << c.text << ": " << std::get<std::string>(parsed);
    }
}

TEST(QualityTarget, the_search_keeps_the_bounds_and_the_encoders_step_and_starts_inside_them)
{
    const QualityTarget vmaf{metrics::Metric::vmaf, 93.0, 18.0, 30.0};
    const SearchLimits limits = search_limits(vmaf, 0.25);
    EXPECT_EQ(limits.target, 93.0);
    EXPECT_EQ(limits.min_crf, 18.0);
    EXPECT_EQ(limits.max_crf, 30.0);
    EXPECT_EQ(limits.step, 0.25);
    EXPECT_GT(limits.tolerance, 0.0);
    EXPECT_GT(limits.score_per_crf, 0.0);

    // A higher target starts at a lower CRF; a guess outside the bounds is
    // brought inside.
    const double at_93 = first_guess(vmaf, 23.0);
    const double at_96 = first_guess({metrics::Metric::vmaf, 96.0, 18.0, 30.0}, 23.0);
    EXPECT_LT(at_96, at_93);
    EXPECT_EQ(first_guess({metrics::Metric::vmaf, 100.0, 18.0, 30.0}, 23.0), 18.0);
    EXPECT_EQ(first_guess({metrics::Metric::vmaf, 10.0, 18.0, 30.0}, 23.0), 30.0);
    for (const metrics::Metric metric : metrics::all_metrics) {
        const double guess = first_guess({metric, 0.9, 5.0, 40.0}, 23.0);
        EXPECT_GE(guess, 5.0);
        EXPECT_LE(guess, 40.0);
    }
}

// Segments measured with the balanced mapping: the mean d of their maps, the
// CRF at which libx264's encode reaches VMAF 93, and how fast log(100 - VMAF)
// grows per CRF step there.
struct MeasuredSegment {
    double mean_d;
    double crf_at_93;
    double log_slope;
};
constexpr MeasuredSegment kMeasuredSegments[] = {
    {5256.5, 21.5, 0.100},  {10144.7, 27.1, 0.112}, {10560.8, 25.2, 0.123}, {16502.0, 25.2, 0.135},
    {17749.3, 26.1, 0.126}, {17741.9, 27.4, 0.144}, {20423.5, 26.0, 0.134}, {27400.5, 28.6, 0.210},
};

TEST(QualityTarget, busier_content_starts_at_a_higher_crf_within_six_steps)
{
    // The first guess for VMAF 93 against the measured segments: a step off
    // on average, never more than two and a half.
    const QualityTarget vmaf{metrics::Metric::vmaf, 93.0, 0.0, 51.0};
    double total_miss = 0.0;
    for (const MeasuredSegment& segment : kMeasuredSegments) {
        const double guess =
            first_guess(vmaf, 23.0, content_shift(metrics::Metric::vmaf, segment.mean_d));
        EXPECT_NEAR(guess, segment.crf_at_93, 2.5) << segment.mean_d;
        total_miss += std::fabs(guess - segment.crf_at_93);
    }
    EXPECT_LT(total_miss / std::size(kMeasuredSegments), 1.1);
    const auto vmaf_shift = [](double mean_d) {
        return content_shift(metrics::Metric::vmaf, mean_d);
    };
    EXPECT_LT(vmaf_shift(8000.0), vmaf_shift(12000.0));
    EXPECT_EQ(vmaf_shift(1e-3), -6.0);
    EXPECT_EQ(vmaf_shift(1e12), 6.0);
    for (const double nothing : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()})
        EXPECT_EQ(vmaf_shift(nothing), 0.0) << nothing;
    // PSNR and SSIM do not move with the content this way.
    EXPECT_EQ(content_shift(metrics::Metric::psnr_y, 27400.0), 0.0);
    EXPECT_EQ(content_shift(metrics::Metric::ssim_y, 5300.0), 0.0);
    EXPECT_EQ(first_guess({metrics::Metric::vmaf, 93.0, 0.0, 51.0}, 23.0, 2.5),
              first_guess({metrics::Metric::vmaf, 93.0, 0.0, 51.0}, 23.0) + 2.5);
}

TEST(QualityTarget, the_expected_slope_follows_the_metric_the_content_and_the_crf_scale)
{
    const QualityTarget vmaf{metrics::Metric::vmaf, 93.0, 0.0, 51.0};
    const QualityTarget psnr{metrics::Metric::psnr_y, 42.0, 0.0, 51.0};
    const QualityTarget ssim{metrics::Metric::ssim_y, 0.98, 0.0, 51.0};
    // VMAF and SSIM are searched on their log distance to a perfect score, PSNR as it is.
    EXPECT_EQ(search_limits(vmaf, 0.25).perfect_score, 100.0);
    EXPECT_EQ(search_limits(ssim, 0.25).perfect_score, 1.0);
    EXPECT_FALSE(search_limits(psnr, 0.25).perfect_score.has_value());

    // Busier segments fall faster: the expected slope is within a quarter of
    // the one measured on every segment.
    for (const MeasuredSegment& segment : kMeasuredSegments) {
        const double expected = search_limits(vmaf, 0.25, 51.0, segment.mean_d).score_per_crf;
        EXPECT_NEAR(expected, segment.log_slope, 0.25 * segment.log_slope) << segment.mean_d;
    }
    EXPECT_EQ(content_slope_factor(1e-3), 0.5);
    EXPECT_EQ(content_slope_factor(1e12), 2.0);
    for (const double nothing : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()})
        EXPECT_EQ(content_slope_factor(nothing), 1.0) << nothing;
    EXPECT_GT(search_limits(vmaf, 0.25, 51.0, 27400.0).score_per_crf,
              search_limits(vmaf, 0.25, 51.0, 5300.0).score_per_crf);
    // A step of libaom's 0-63 scale moves the quality less than one of libx264's 0-51.
    EXPECT_NEAR(search_limits(vmaf, 1.0, 63.0).score_per_crf,
                search_limits(vmaf, 0.25, 51.0).score_per_crf * 51.0 / 63.0, 1e-12);
}

// PSNR-Y and SSIM-Y of whole clips measured with the balanced mapping: the
// clip's mean d, how fast each falls from CRF 23 to 29 (dB a step; log(1 -
// SSIM) a step) and the CRF reaching 42 dB and SSIM 0.98.
struct MeasuredClip {
    double mean_d;
    double psnr_per_crf;
    double crf_at_psnr_42;
    double ssim_log_slope;
    double crf_at_ssim_098;
};
constexpr MeasuredClip kMeasuredClips[] = {
    {16502.0, 0.64, 25.8, 0.116, 27.9},  // talking head
    {27400.5, 0.83, 26.5, 0.160, 27.6},  // night traffic
    {5256.5, 0.44, 30.1, 0.066, 26.9},   // time-lapse
    {15548.6, 0.72, 26.8, 0.145, 29.0},  // animation
};

TEST(QualityTarget, psnr_and_ssim_searches_start_near_the_measured_crf_and_slope)
{
    const QualityTarget psnr{metrics::Metric::psnr_y, 42.0, 0.0, 51.0};
    const QualityTarget ssim{metrics::Metric::ssim_y, 0.98, 0.0, 51.0};
    for (const MeasuredClip& clip : kMeasuredClips) {
        SCOPED_TRACE(clip.mean_d);
        EXPECT_NEAR(first_guess(psnr, 23.0, content_shift(psnr.metric, clip.mean_d)),
                    clip.crf_at_psnr_42, 3.0);
        EXPECT_NEAR(first_guess(ssim, 23.0, content_shift(ssim.metric, clip.mean_d)),
                    clip.crf_at_ssim_098, 1.5);
        EXPECT_NEAR(search_limits(psnr, 0.25, 51.0, clip.mean_d).score_per_crf, clip.psnr_per_crf,
                    0.25 * clip.psnr_per_crf);
        EXPECT_NEAR(search_limits(ssim, 0.25, 51.0, clip.mean_d).score_per_crf, clip.ssim_log_slope,
                    0.25 * clip.ssim_log_slope);
    }
}

}  // namespace
}  // namespace vantor::target
