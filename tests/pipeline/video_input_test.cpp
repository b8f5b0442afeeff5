/*
 * Checks how a frame count is estimated from a rate and a duration in microseconds, and how the
 * video line prints its fields. The estimate is tested whole first, then its conversion from
 * double to an unsigned count is tested alone at the limits of the range.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "pipeline/video_input.hpp"

namespace vantor::pipeline {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

struct EstimateCase {
    const char* what;
    std::uint32_t num;
    std::uint32_t den;
    std::int64_t duration_us;
    std::uint64_t expected;
};

TEST(EstimateFrames, rate_times_duration_truncated_and_saturated)
{
    // For 30000/1001 over 10 s the product is 299.7, and the fraction is dropped. In the last case
    // about 4.29e9 fps times 9.2e12 s is near 4e22, beyond 64 bits, so the result sticks at the
    // maximum.
    const EstimateCase cases[] = {
        {"25 fps for 2 s", 25, 1, 2'000'000, 50},
        {"NTSC rate truncates 299.7", 30000, 1001, 10'000'000, 299},
        {"denominator 0 counts as 1", 25, 0, 2'000'000, 50},
        {"rate 0/0", 0, 0, 2'000'000, 0},
        {"no duration", 25, 1, AV_NOPTS_VALUE, 0},
        {"negative duration", 25, 1, -2'000'000, 0},
        {"zero rate with no duration", 0, 1, AV_NOPTS_VALUE, 0},
        {"product beyond 2^64", 4294967295u, 1, std::numeric_limits<std::int64_t>::max(), u64_max},
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_frames(c.num, c.den, c.duration_us), c.expected) << c.what;
}

TEST(EstimateFrames, saturation_at_the_edges_of_the_unsigned_range)
{
    // 2^64 itself is exact as a double but one too large for the type, so it must saturate;
    // converting it directly would be undefined behaviour.
    const double two_to_64 = 18446744073709551616.0;
    EXPECT_EQ(saturate_frame_count(std::nan("")), 0u);
    EXPECT_EQ(saturate_frame_count(-0.5), 0u);
    EXPECT_EQ(saturate_frame_count(-std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(saturate_frame_count(0.999), 0u);
    EXPECT_EQ(saturate_frame_count(1.999), 1u);
    EXPECT_EQ(saturate_frame_count(two_to_64), u64_max);
    EXPECT_EQ(saturate_frame_count(std::numeric_limits<double>::infinity()), u64_max);
    // The largest double below 2^64 still converts exactly.
    EXPECT_EQ(saturate_frame_count(std::nextafter(two_to_64, 0.0)), 18446744073709549568u);
}

// The estimate counts a denominator of 0 as 1, but the line must still show 0.
TEST(VideoLine, prints_the_denominator_as_stored)
{
    VideoInput input;
    input.width = 70;
    input.height = 45;
    input.frame_rate_num = 0;
    input.frame_rate_den = 0;
    input.estimated_frames = 0;
    input.decoder_name = "h264";
    EXPECT_EQ(video_line(input), "Video: 70x45, 0/0 fps, ~0 frames, codec: h264\n");
}

}  // namespace
}  // namespace vantor::pipeline
