// The suite's own judge of standard error: every case in this folder relies
// on it to tell a complete, final error report from one that is cut short or
// followed by more output, so it is checked on known texts first.
#include <string>

#include <gtest/gtest.h>

#include "robustness/robustness_support.hpp"

namespace vantor::test {
namespace {

TEST(ErrorReportCheck, accepts_only_a_complete_report_at_the_very_end)
{
    struct Text {
        const char* err;
        bool accepted;
    };
    const Text texts[] = {
        {"Error: Cannot stat input file\n\nCaused by:\n    No such file or directory\n", true},
        {"[h264 @ 0x1] error while decoding MB 1 2\nError: Invalid data found when processing "
         "input\n",
         true},
        {"=== Pass 1 ===\nError: a\n\nCaused by:\n    0: b\n    1: c\n       continued\n", true},
        {"Error: No space left on device", false},         // no final newline
        {"Error: \n", false},                              // no message
        {"Error: a\n[mp4 @ 0x1] late log line\n", false},  // output after the report
        {"Error: a\n\nCaused by:\n    b\n==1==ERROR: LeakSanitizer: leaks\n", false},  // ditto
        {"Error: a\nCaused by:\n    b\n", false},           // no empty line
        {"Error: a\n\n", false},                            // causes announced, none given
        {"Dravel: 12 frames\nEncoded 12 frames\n", false},  // no report at all
        {"Errors: 3\n", false},
    };
    for (const Text& t : texts)
        EXPECT_EQ(static_cast<bool>(ends_with_error_report(t.err)), t.accepted) << t.err;
}

TEST(ErrorReportCheck, finds_the_encoded_frame_count)
{
    EXPECT_EQ(encoded_frames("Encoder: libx264\nEncoded 12 frames\n\n===\n"), 12);
    EXPECT_EQ(encoded_frames("Encoded 0 frames\n"), 0);
    EXPECT_EQ(encoded_frames("Encoded frames\nEncoded x frames\n"), -1);
    EXPECT_EQ(encoded_frames("Dravel: 12 frames\n"), -1);
}

}  // namespace
}  // namespace vantor::test
