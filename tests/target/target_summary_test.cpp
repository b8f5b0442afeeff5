// What a --target run says about its segments, on the console and in the
// file beside the output.
#include <string>

#include <gtest/gtest.h>

#include "target/target_summary.hpp"

namespace vantor::target {
namespace {

// Two segments that reach the target and one that does not, with figures chosen so that rates come
// out round: 40,000,000 bits over 20 s are 2000 kbit/s, then 1000 and 9000. The encode counts 2, 3
// and 6 have the median 3, and the CRFs are out of order, so the range cannot be read off the
// first and last segment.
TargetSummary three_segments()
{
    return TargetSummary{
        .metric = metrics::Metric::vmaf,
        .target = 93.0,
        .segments =
            {
                {.start_s = 0.0,
                 .seconds = 20.0,
                 .crf = 24.25,
                 .score = 93.31,
                 .bits = 40'000'000,
                 .encodes = 2,
                 .reached = true},
                {.start_s = 20.0,
                 .seconds = 20.0,
                 .crf = 27.5,
                 .score = 93.05,
                 .bits = 20'000'000,
                 .encodes = 3,
                 .reached = true},
                {.start_s = 40.0,
                 .seconds = 10.0,
                 .crf = 10.0,
                 .score = 91.2,
                 .bits = 90'000'000,
                 .encodes = 6,
                 .reached = false},
            },
    };
}

TEST(TargetSummary, console_names_each_segment_and_those_below_the_target)
{
    const std::string text = console_text(three_segments());
    // Only the first line is compared whole; the segment lines below it are searched for one by
    // one.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Target: VMAF 93, not reached in 1 of 3 segments; CRF 10 to 27.5 by segment, "
              "median 3 encodes per segment");
    EXPECT_NE(text.find("  Segment 0 at 0:00:00 (20.0 s): CRF 24.25, VMAF 93.31, 2000 kbit/s, 2 "
                        "encodes\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Segment 2 at 0:00:40 (10.0 s): CRF 10, VMAF 91.20, 9000 kbit/s, 6 "
                        "encodes (below the target: the best within the CRF bounds)\n"),
              std::string::npos)
        << text;
    // Without the last segment nothing misses the target, and the low end of the CRF range moves
    // from 10 to 24.25.
    TargetSummary all_reached = three_segments();
    all_reached.segments.pop_back();
    EXPECT_NE(console_text(all_reached).find("reached in every segment; CRF 24.25 to 27.5"),
              std::string::npos);
    TargetSummary one_each = all_reached;
    // One encode in each segment makes the median exactly 1, which must be worded in the singular.
    for (SegmentResult& s : one_each.segments)
        s.encodes = 1;
    EXPECT_NE(console_text(one_each).find("median 1 encode per segment\n"), std::string::npos)
        << console_text(one_each);
}

TEST(TargetSummary, the_file_has_a_row_per_segment_and_the_measured_whole)
{
    const std::string text = file_text(three_segments(), 93.12);
    EXPECT_NE(text.find("segment\tstart_s\tseconds\tcrf\tvmaf\tkbit_s\tencodes\treached\n"),
              std::string::npos);
    // Columns are split by tabs. The CRF is written without trailing zeros, the score with two
    // decimals and the rate with one.
    EXPECT_NE(text.find("1\t20.000\t20.000\t27.5\t93.05\t1000.0\t3\tyes\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("2\t40.000\t10.000\t10\t91.20\t9000.0\t6\tno\n"), std::string::npos);
    EXPECT_NE(text.find("# Whole output: VMAF 93.12, pooled from the score of every frame it "
                        "holds\n"),
              std::string::npos);
    // With no measured score for the whole output, its line is left out instead of being written
    // with an empty value.
    EXPECT_EQ(file_text(three_segments(), std::nullopt).find("Whole output"), std::string::npos);
}

TEST(TargetSummary, crf_range_and_median_encodes)
{
    TargetSummary s = three_segments();
    EXPECT_EQ(crf_range_text(s), "10 to 27.5 by segment");
    EXPECT_EQ(median_encodes(s), 3.0);
    // An even count takes the mean of the middle two: 2 and 3 encodes give 2.5.
    s.segments.pop_back();
    EXPECT_EQ(median_encodes(s), 2.5);
    // With one segment the lowest and highest CRF are the same, so a single number stands for the
    // range.
    s.segments.pop_back();
    EXPECT_EQ(crf_range_text(s), "24.25 by segment");
    // No segments at all must still give an answer: a median of 0 and the word "none".
    s.segments.clear();
    EXPECT_EQ(median_encodes(s), 0.0);
    EXPECT_EQ(crf_range_text(s), "none");
}

}  // namespace
}  // namespace vantor::target
