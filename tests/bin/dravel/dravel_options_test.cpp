/*
 * Checks the command line of vantor-dravel at two levels. The first two tests call the parsers in
 * process: a range text gives an optional, and an argument list gives a variant that holds a
 * Command, itself a variant with one record for each subcommand. The last test runs the program as
 * a process and looks at its exit status and at which stream the text goes to. A reversed range
 * such as 5:2 is tried at both levels: it gives an empty optional in the first test and exit
 * status 2 in the last.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "bin/dravel/dravel_options.hpp"
#include "support/process.hpp"

namespace vantor::dravel_cli {
namespace {

TEST(MapRange, reads_both_ends_or_one_open_end)
{
    struct Case {
        // For a refused text the two bounds below are placeholders that are not compared.
        std::string text;
        bool valid;
        std::uint32_t first;
        std::optional<std::uint32_t> last;
    };
    // A missing first bound reads as 0 and a missing last bound as no limit, but the colon must be
    // there. 4294967296 is 2^32, one more than a std::uint32_t holds, so it has to be refused and
    // not wrap to 0.
    const Case cases[] = {
        {"2:5", true, 2, 5},   {"7:7", true, 7, 7},          {"9:", true, 9, std::nullopt},
        {":4", true, 0, 4},    {":", true, 0, std::nullopt}, {"5:2", false, 0, {}},
        {"5", false, 0, {}},   {"1:2:3", false, 0, {}},      {"-1:3", false, 0, {}},
        {"a:b", false, 0, {}}, {"1 :3", false, 0, {}},       {"0:4294967296", false, 0, {}},
    };
    for (const Case& c : cases) {
        const auto range = parse_map_range(c.text);
        ASSERT_EQ(range.has_value(), c.valid) << c.text;
        // An empty optional has no bounds to read, so a text that was rightly refused ends here.
        if (!range)
            continue;
        EXPECT_EQ(range->first, c.first) << c.text;
        EXPECT_EQ(range->last, c.last) << c.text;
    }
}

TEST(DravelOptions, each_subcommand_fills_its_record)
{
    auto info = parse_dravel_command_line({"info", "a.dravel"});
    ASSERT_TRUE(std::holds_alternative<Command>(info));
    EXPECT_EQ(std::get<InfoCommand>(std::get<Command>(info)).sidecar, "a.dravel");

    auto frames = parse_dravel_command_line({"frames", "a.dravel", "--json"});
    ASSERT_TRUE(std::holds_alternative<Command>(frames));
    EXPECT_EQ(std::get<FramesCommand>(std::get<Command>(frames)).format, TableFormat::json);
    auto csv = parse_dravel_command_line({"frames", "a.dravel"});
    EXPECT_EQ(std::get<FramesCommand>(std::get<Command>(csv)).format, TableFormat::csv);

    auto heatmap = parse_dravel_command_line(
        {"heatmap", "a.dravel", "-o", "s.png", "--frames", "3:", "--columns", "5"});
    ASSERT_TRUE(std::holds_alternative<Command>(heatmap));
    // A reference into heatmap, which therefore has to stay alive and unchanged while h is read.
    const auto& h = std::get<HeatmapCommand>(std::get<Command>(heatmap));
    EXPECT_EQ(h.sidecar, "a.dravel");
    EXPECT_EQ(h.output, "s.png");
    ASSERT_TRUE(h.range.has_value());
    EXPECT_EQ(h.range->first, 3u);
    EXPECT_FALSE(h.range->last.has_value());
    EXPECT_EQ(h.columns, 5u);
    auto plain = parse_dravel_command_line({"heatmap", "a.dravel", "-o", "s.png"});
    // Options that were not given stay empty, so they can be told apart from a range or column
    // count the user asked for.
    EXPECT_FALSE(std::get<HeatmapCommand>(std::get<Command>(plain)).range.has_value());
    EXPECT_FALSE(std::get<HeatmapCommand>(std::get<Command>(plain)).columns.has_value());

    auto overlay = parse_dravel_command_line({"overlay", "in.mp4", "a.dravel", "-o", "out.mp4"});
    ASSERT_TRUE(std::holds_alternative<Command>(overlay));
    const auto& o = std::get<OverlayCommand>(std::get<Command>(overlay));
    EXPECT_EQ(o.input, "in.mp4");
    EXPECT_EQ(o.sidecar, "a.dravel");
    EXPECT_EQ(o.output, "out.mp4");
}

TEST(DravelProgram, usage_errors_exit_two_and_help_exits_zero)
{
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"nonsense", "a.dravel"},
        {"info"},
        {"frames", "a.dravel", "--csv", "--json"},
        {"heatmap", "a.dravel"},
        {"heatmap", "a.dravel", "-o", "s.png", "--frames", "5:2"},
        {"heatmap", "a.dravel", "-o", "s.png", "--columns", "0"},
        {"overlay", "in.mp4", "a.dravel"},
    };
    for (const auto& args : usage_errors) {
        const auto result = test::run_dravel(args);
        ASSERT_TRUE(result.exited);
        // The empty argument list has no args[0] to print, hence the check before indexing.
        EXPECT_EQ(result.exit_code, 2) << (args.empty() ? "" : args[0]) << ": " << result.err;
        // Usage errors go to standard error alone, so a script that captures standard output gets
        // nothing.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Usage: vantor-dravel"), std::string::npos) << result.err;
    }
    const auto help = test::run_dravel({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* name : {"info", "frames", "heatmap", "overlay"})
        EXPECT_NE(help.out.find(name), std::string::npos) << help.out;
    const auto version = test::run_dravel({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the FFmpeg version that follows is left open.
    EXPECT_EQ(version.out.rfind("vantor-dravel 0.5.0\nFFmpeg ", 0), 0u) << version.out;
    // Only the overlay's encoder: the program writes no AV1.
    EXPECT_NE(version.out.find("\n  libx264 "), std::string::npos) << version.out;
    EXPECT_EQ(version.out.find("libaom"), std::string::npos) << version.out;
}

}  // namespace
}  // namespace vantor::dravel_cli
