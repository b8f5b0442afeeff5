/*
 * Checks the text that format_error_report makes of an Error: one line without causes, otherwise a
 * "Caused by:" block whose layout depends on how many causes there are.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bin/cli/error_report.hpp"

namespace vantor::cli {
namespace {

TEST(ErrorReport, without_causes_is_a_single_line)
{
    EXPECT_EQ(format_error_report(Error("Resource temporarily unavailable")),
              "Error: Resource temporarily unavailable\n");
}

TEST(ErrorReport, one_cause_is_indented_by_four_spaces)
{
    EXPECT_EQ(format_error_report(Error("Cannot stat input file", {"No such file or directory"})),
              "Error: Cannot stat input file\n"
              "\n"
              "Caused by:\n"
              "    No such file or directory\n");
    // Every line of a cause gets the indent, but an empty line stays empty, without trailing
    // spaces.
    EXPECT_EQ(format_error_report(Error("Top", {"first line\nsecond line\n\nafter a gap"})),
              "Error: Top\n"
              "\n"
              "Caused by:\n"
              "    first line\n"
              "    second line\n"
              "\n"
              "    after a gap\n");
}

TEST(ErrorReport, several_causes_are_numbered_in_a_five_column_field)
{
    std::vector<std::string> causes;
    std::string expected = "Error: Pass 2 failed\n\nCaused by:\n";
    // Twelve causes reach two digits. The padding shrinks from four spaces to three at 10, so the
    // colons stay in one column.
    for (int n = 0; n < 12; ++n) {
        causes.push_back("cause " + std::to_string(n));
        expected +=
            (n < 10 ? "    " : "   ") + std::to_string(n) + ": cause " + std::to_string(n) + "\n";
    }
    EXPECT_EQ(format_error_report(Error("Pass 2 failed", causes)), expected);
}

TEST(ErrorReport, continuation_lines_of_a_numbered_cause_line_up_under_its_text)
{
    // The seven spaces are the five columns of the number plus the colon and space after it. A
    // colon inside a cause has no effect.
    EXPECT_EQ(
        format_error_report(Error("Top", {"Cannot open: a.mp4", "line one\nline two", "last"})),
        "Error: Top\n"
        "\n"
        "Caused by:\n"
        "    0: Cannot open: a.mp4\n"
        "    1: line one\n"
        "       line two\n"
        "    2: last\n");
}

}  // namespace
}  // namespace vantor::cli
