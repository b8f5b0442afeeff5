/*
 * Tests the choice between the frame rate a stream states and the one derived from its timestamps.
 * The stated rate wins unless it is more than twice the other, and an unknown timestamp rate
 * cannot overrule it. The chosen rate comes back in its own form, without being reduced.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "pipeline/input/stream_frame_rate.hpp"

namespace vantor::pipeline {
namespace {

TEST(StreamFrameRate, the_stated_rate_stands_unless_it_is_more_than_twice_the_timestamps_rate)
{
    struct Case {
        const char* what;
        FrameRate stated;
        FrameRate from_timestamps;
        FrameRate expected;
    };
    // The limit is exact: against 30/1, 60/1 is kept, while 60001/1000 = 60.001 is replaced. In
    // the last row, cross-multiplying the fractions gives 4294967295 * 4294967295, which needs
    // unsigned 64-bit arithmetic.
    const Case cases[] = {
        {"agreeing rates", {30, 1}, {30, 1}, {30, 1}},
        {"NTSC kept exactly as stated", {30000, 1001}, {30000, 1001}, {30000, 1001}},
        {"stated form kept when the timestamps say the same differently",
         {60, 2},
         {30, 1},
         {60, 2}},
        {"film rate against a rounded timestamp guess", {24000, 1001}, {24, 1}, {24000, 1001}},
        // Matroska tracks announcing 1 ms per frame for 30 frames/s content.
        {"1000 fps header, 30 fps timestamps", {1000, 1}, {30, 1}, {30, 1}},
        {"1000 fps header, 60 fps timestamps", {1000, 1}, {60, 1}, {60, 1}},
        {"field-coded: timestamps at twice the frame rate", {25, 1}, {50, 1}, {25, 1}},
        {"variable rate: above the timestamp guess but within twice", {45, 1}, {30, 1}, {45, 1}},
        {"exactly twice is still believed", {60, 1}, {30, 1}, {60, 1}},
        {"just above twice is not", {60001, 1000}, {30, 1}, {30, 1}},
        {"no timestamp rate: the header is all there is", {1000, 1}, {0, 0}, {1000, 1}},
        {"a timestamp rate with denominator 0 is unknown", {1000, 1}, {30, 0}, {1000, 1}},
        {"a timestamp rate of 0/1 is unknown", {1000, 1}, {0, 1}, {1000, 1}},
        {"no stated rate stays 0/0 whatever the timestamps say", {0, 0}, {30, 1}, {0, 0}},
        {"a stated denominator 0 counts as 1 and is kept", {25, 0}, {25, 1}, {25, 0}},
        {"a stated denominator 0 counts as 1 and is judged", {1000, 0}, {30, 1}, {30, 1}},
        {"largest values",
         {4294967295u, 1},
         {4294967295u, 4294967295u},
         {4294967295u, 4294967295u}},
    };
    for (const auto& c : cases) {
        const FrameRate got = stream_frame_rate(c.stated, c.from_timestamps);
        // Numerator and denominator are compared separately, so 30/1 would not pass for 60/2
        // although the values are equal.
        EXPECT_EQ(got.num, c.expected.num) << c.what;
        EXPECT_EQ(got.den, c.expected.den) << c.what;
    }
}

}  // namespace
}  // namespace vantor::pipeline
