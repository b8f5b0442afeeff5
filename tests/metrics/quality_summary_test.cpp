#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/quality_summary.hpp"

namespace vantor::metrics {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(QualitySummary, pools_ssim_and_vmaf_by_their_mean_and_finds_the_worst_second)
{
    // 4 fps from t = 10 s: seconds 0, 1 and a last one of two frames.
    const std::vector<double> times = {10.0,  10.25, 10.5,  10.75, 11.0,
                                       11.25, 11.5,  11.75, 12.0,  12.25};
    const std::vector<double> scores = {90, 92, 94, 96, 80, 82, 70, 84, 99, 97};
    for (const Metric metric : {Metric::ssim_y, Metric::vmaf, Metric::vmaf_neg}) {
        const QualitySummary s = summarize(metric, scores, times);
        EXPECT_EQ(s.metric, metric);
        EXPECT_EQ(s.frames, 10u);
        EXPECT_DOUBLE_EQ(s.mean, 88.4);
        EXPECT_EQ(s.worst.start_s, 1.0);
        EXPECT_DOUBLE_EQ(s.worst.score, 79.0);
        EXPECT_EQ(s.worst.frames, 4u);
    }
}

TEST(QualitySummary, pools_psnr_through_the_mean_squared_error)
{
    // 30 dB and an identical frame: the mean error is half of 30 dB's, 3.01 dB better.
    const QualitySummary mixed =
        summarize(Metric::psnr_y, std::vector<double>{30.0, inf}, std::vector<double>{0.0, 0.04});
    EXPECT_NEAR(mixed.mean, 30.0 + 10.0 * std::log10(2.0), 1e-12);
    // The arithmetic mean of 20 and 40 dB would be 30; the error's mean is
    // dominated by the 20 dB frame.
    const QualitySummary spread =
        summarize(Metric::psnr_y, std::vector<double>{20.0, 40.0}, std::vector<double>{0.0, 1.0});
    EXPECT_NEAR(spread.mean, -10.0 * std::log10((1e-2 + 1e-4) / 2), 1e-12);
    EXPECT_EQ(spread.worst.start_s, 0.0);
    EXPECT_NEAR(spread.worst.score, 20.0, 1e-12);

    const QualitySummary identical =
        summarize(Metric::psnr_y, std::vector<double>{inf, inf}, std::vector<double>{0.0, 0.04});
    EXPECT_EQ(identical.mean, inf);
    EXPECT_EQ(identical.worst.score, inf);
}

TEST(QualitySummary, equal_seconds_give_the_earliest_and_no_frames_give_nan)
{
    const QualitySummary tie = summarize(Metric::vmaf, std::vector<double>{50, 90, 50, 90},
                                         std::vector<double>{0.0, 0.5, 1.0, 1.5});
    EXPECT_EQ(tie.worst.start_s, 0.0);
    EXPECT_DOUBLE_EQ(tie.worst.score, 70.0);

    // A frame stamped before the first one counts in second 0.
    const QualitySummary early = summarize(Metric::vmaf, std::vector<double>{90, 10, 90},
                                           std::vector<double>{5.0, 4.0, 6.5});
    EXPECT_EQ(early.worst.start_s, 0.0);
    EXPECT_DOUBLE_EQ(early.worst.score, 50.0);

    const QualitySummary none =
        summarize(Metric::ssim_y, std::vector<double>{}, std::vector<double>{});
    EXPECT_EQ(none.frames, 0u);
    EXPECT_TRUE(std::isnan(none.mean));
}

}  // namespace
}  // namespace vantor::metrics
