/*
 * Checks the frame estimate, its saturation and the printed video line on hand-made values,
 * without opening any media. Two helpers build the LengthHints for tables of labelled cases.
 * Together the cases fix an order of precedence: a stated count wins; otherwise the average rate
 * times the duration is used, with the timestamp rate taking over when the average is more than
 * twice as high.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The label is printed when a case fails, since the loops share one EXPECT line.
struct EstimateCase {
    const char* what;
    LengthHints hints;
    std::uint64_t expected;
};

// Average rate and duration only, as most containers without a frame count give.
LengthHints rate_and_duration(std::uint32_t num, std::uint32_t den, std::int64_t duration_us)
{
    // The stated count and the timestamp rate keep their defaults, which the cases rely on to mean
    // "not known".
    return LengthHints{
        .average_rate_num = num, .average_rate_den = den, .duration_us = duration_us};
}

LengthHints with_timestamp_rate(LengthHints hints, std::uint32_t num, std::uint32_t den)
{
    // hints is a by-value copy, so a caller can pass a temporary or reuse its own object
    // unchanged.
    hints.timestamp_rate_num = num;
    hints.timestamp_rate_den = den;
    return hints;
}

TEST(EstimateFrames, rate_times_duration_truncated_and_saturated)
{
    // The NTSC row works out as 30000 / 1001 * 10 = 299.7, cut to 299. In the last row about 4.3e9
    // frames/s over 9.2e12 s gives some 4e22, well above 2^64 (about 1.8e19), so the maximum is
    // expected.
    const EstimateCase cases[] = {
        {"25 fps for 2 s", rate_and_duration(25, 1, 2'000'000), 50},
        {"NTSC rate truncates 299.7", rate_and_duration(30000, 1001, 10'000'000), 299},
        {"denominator 0 counts as 1", rate_and_duration(25, 0, 2'000'000), 50},
        {"rate 0/0", rate_and_duration(0, 0, 2'000'000), 0},
        {"no duration", rate_and_duration(25, 1, AV_NOPTS_VALUE), 0},
        {"negative duration", rate_and_duration(25, 1, -2'000'000), 0},
        {"zero rate with no duration", rate_and_duration(0, 1, AV_NOPTS_VALUE), 0},
        {"product beyond 2^64",
         rate_and_duration(4294967295u, 1, std::numeric_limits<std::int64_t>::max()), u64_max},
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_frames(c.hints), c.expected) << c.what;
}

TEST(EstimateFrames, a_stated_count_wins_and_a_header_rate_the_timestamps_contradict_does_not)
{
    // The rates would give 1000 or 60 frames for this one second, so 30 shows that the stated
    // count is used.
    LengthHints stated = with_timestamp_rate(rate_and_duration(1000, 1, 1'000'000), 60, 1);
    stated.stated_frames = 30;
    LengthHints stated_without_rate = rate_and_duration(0, 0, AV_NOPTS_VALUE);
    stated_without_rate.stated_frames = 7;
    // The limit is twice the timestamp rate, inclusive. 1000 exceeds 2 * 30, so 30 * 1.234 = 37.02
    // gives 37; 45 does not, so 45 * 2 = 90 stands; 60 is exactly at the limit and is kept.
    const EstimateCase cases[] = {
        {"the container's frame count", stated, 30},
        {"a frame count without rate or duration", stated_without_rate, 7},
        // A Matroska track whose header announces 1 ms per frame for 30 frames/s
        // content; FFmpeg reads 60/1 off the millisecond timestamps.
        {"1000 fps header, 60 fps timestamps",
         with_timestamp_rate(rate_and_duration(1000, 1, 1'000'000), 60, 1), 60},
        {"1000 fps header, 30 fps timestamps",
         with_timestamp_rate(rate_and_duration(1000, 1, 1'234'000), 30, 1), 37},
        {"field-coded: timestamps at twice the frame rate",
         with_timestamp_rate(rate_and_duration(25, 1, 2'000'000), 50, 1), 50},
        {"variable rate: average above the timestamp guess but within twice",
         with_timestamp_rate(rate_and_duration(45, 1, 2'000'000), 30, 1), 90},
        {"exactly twice is still believed",
         with_timestamp_rate(rate_and_duration(60, 1, 1'000'000), 30, 1), 60},
        {"no timestamp rate: the header is all there is",
         with_timestamp_rate(rate_and_duration(1000, 1, 1'000'000), 0, 0), 1000},
        {"a timestamp rate with denominator 0 is unknown",
         with_timestamp_rate(rate_and_duration(1000, 1, 1'000'000), 30, 0), 1000},
        {"no average rate stays 0 whatever the timestamps say",
         with_timestamp_rate(rate_and_duration(0, 0, 1'000'000), 30, 1), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_frames(c.hints), c.expected) << c.what;
}

TEST(EstimateFrames, saturation_at_the_edges_of_the_unsigned_range)
{
    // 2^64 is exactly representable as a double, but the largest 64-bit integer is not and would
    // round up to it. The upper check must therefore already catch 2^64 itself, because converting
    // an out-of-range double to an integer is undefined in C++.
    const double two_to_64 = 18446744073709551616.0;
    // NaN makes every ordered comparison false, so a plain "below zero" test would let it through.
    EXPECT_EQ(saturate_frame_count(std::nan("")), 0u);
    EXPECT_EQ(saturate_frame_count(-0.5), 0u);
    EXPECT_EQ(saturate_frame_count(-std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(saturate_frame_count(0.999), 0u);
    // The fraction is cut off, not rounded.
    EXPECT_EQ(saturate_frame_count(1.999), 1u);
    EXPECT_EQ(saturate_frame_count(two_to_64), u64_max);
    EXPECT_EQ(saturate_frame_count(std::numeric_limits<double>::infinity()), u64_max);
    // The largest double below 2^64 still converts exactly.
    EXPECT_EQ(saturate_frame_count(std::nextafter(two_to_64, 0.0)), 18446744073709549568u);
}

TEST(VideoLine, prints_the_denominator_as_stored)
{
    // Filled by hand with no file or decoder behind it, so the line may depend on these plain
    // fields only.
    VideoInput input;
    input.width = 70;
    input.height = 45;
    input.frame_rate_num = 0;
    // The estimate counts a denominator of 0 as 1, but the printed line must still show 0/0.
    input.frame_rate_den = 0;
    input.estimated_frames = 0;
    input.decoder_name = "h264";
    EXPECT_EQ(video_line(input), "Video: 70x45, 0/0 fps, ~0 frames, codec: h264\n");
}

}  // namespace
}  // namespace vantor::pipeline
