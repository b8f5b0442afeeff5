/*
 * Pins down how errors are built, passed on and read. An Error is a message with a list of causes,
 * the outermost first; a Result holds either a value or an Error, a Status either success or an
 * Error, and VANTOR_TRY hands a failure up to the caller. The last test stands apart and fixes the
 * rounding and edge cases of the single-precision sum and mean.
 */
#include <cerrno>
#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "av/av_error.hpp"
#include "common/error.hpp"
#include "common/float_mean.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace vantor {
namespace {

TEST(Error, wrapped_puts_the_old_message_first_among_the_causes)
{
    const Error inner("Cannot open: a.mp4", {"Invalid data found when processing input"});
    // The old message becomes cause 0 and its own cause moves to index 1, so the list reads from
    // the outside in.
    const Error outer = inner.wrapped("Pass failed");
    EXPECT_EQ(outer.message(), "Pass failed");
    ASSERT_EQ(outer.causes().size(), 2u);
    EXPECT_EQ(outer.causes()[0], "Cannot open: a.mp4");
    EXPECT_EQ(outer.causes()[1], "Invalid data found when processing input");
}

TEST(Error, from_errno_carries_the_operating_system_text_as_its_only_cause)
{
    const Error e = Error::from_errno("Cannot stat input file", ENOENT);
    EXPECT_EQ(e.message(), "Cannot stat input file");
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_EQ(e.causes()[0], "No such file or directory");
}

TEST(AvError, texts_come_from_ffmpeg)
{
    // Without a context the FFmpeg text is the message itself; with one, as below, it moves to the
    // causes.
    EXPECT_EQ(av::error(AVERROR_INVALIDDATA).message(), "Invalid data found when processing input");
    EXPECT_TRUE(av::error(AVERROR_INVALIDDATA).causes().empty());
    const Error e = av::error("Cannot open: x", AVERROR_INVALIDDATA);
    EXPECT_EQ(e.message(), "Cannot open: x");
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_EQ(e.causes()[0], "Invalid data found when processing input");
}

Status fails_when(bool fail)
{
    if (fail)
        return Error("boom");
    return success();
}

// Fails on both paths, so the text tells which was taken: "boom" means the macro returned early,
// "reached the end" that it let a success through.
Status forwards(bool fail)
{
    VANTOR_TRY(fails_when(fail));
    return Error("reached the end");
}

TEST(Result, try_returns_the_first_error_and_continues_on_success)
{
    EXPECT_EQ(forwards(true).error().message(), "boom");
    EXPECT_EQ(forwards(false).error().message(), "reached the end");
    Result<int> value = 7;
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 7);
}

// Reading the side a Result does not hold is a fault of the caller: it throws
// (a Status's error() used to read an empty optional), and the text keeps the
// error that was not looked at.
TEST(Result, reading_the_side_it_does_not_hold_throws_bad_result_access)
{
    Result<std::string> failed =
        Error("Cannot open: a.mp4", {"Invalid data found when processing input"});
    // EXPECT_THROW would not show the exception's text, so it is caught by hand here.
    try {
        (void)failed.value();
        FAIL() << "value() of an error returned";
    } catch (const BadResultAccess& e) {
        EXPECT_STREQ(e.what(),
                     "value() of a Result that holds an error: Cannot open: a.mp4: "
                     "Invalid data found when processing input");
    }
    // The const, rvalue and operator forms are tried one by one, as each has to make the check.
    EXPECT_THROW((void)std::as_const(failed).value(), BadResultAccess);
    EXPECT_THROW((void)std::move(failed).value(), BadResultAccess);
    EXPECT_THROW((void)*failed, BadResultAccess);
    EXPECT_THROW((void)failed->size(), BadResultAccess);
    // std::move is only a cast, and the throwing reads above must leave the error in place.
    EXPECT_EQ(failed.error().message(), "Cannot open: a.mp4");

    Result<std::string> held = std::string("kept");
    EXPECT_THROW((void)held.error(), BadResultAccess);
    EXPECT_THROW((void)std::move(held).error(), BadResultAccess);
    EXPECT_EQ(*held, "kept");

    Status succeeded = success();
    EXPECT_THROW((void)succeeded.error(), BadResultAccess);
    EXPECT_THROW((void)std::move(succeeded).error(), BadResultAccess);
}

TEST(SequentialMean, adds_in_index_order_in_single_precision)
{
    // 1e8 + 1 + 1 ... in float: each +1 is lost, so the order matters.
    const float values[] = {1e8f, 1.0f, 1.0f, 1.0f};
    // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8 at each step.
    EXPECT_EQ(sequential_sum(values), 1e8f);
    const float zeros[] = {0.0f, 0.0f};
    EXPECT_EQ(sequential_mean(zeros), 0.0f);
    // The mean of no values is NaN, not 0, so a caller with an empty list has to expect it.
    EXPECT_TRUE(std::isnan(sequential_mean(std::span<const float>())));
    // An all negative-zero list keeps its sign: the sum starts from -0.0.
    const float negative_zero[] = {-0.0f};
    // -0.0 and 0.0 compare equal, so only the sign bit can show the difference.
    EXPECT_TRUE(std::signbit(sequential_sum(negative_zero)));
}

}  // namespace
}  // namespace vantor
