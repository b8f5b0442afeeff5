// vantor-dravel as a user runs it, on sidecars that vantor-convert wrote for
// a tiny generated clip: what each command prints, the files it writes and
// its exit status, including for a damaged sidecar.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "support/media_probe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::dravel_cli {
namespace {

namespace fs = std::filesystem;

// 12 frames of 64x48 with 8-px blocks: 11 maps of 8x6 blocks at 25 frames/s.
constexpr int kMaps = 11;

// Runs only the first pass of vantor-convert, with the sidecar written in the given mode. The mode
// is part of the file name, so sidecars of several modes can share one folder. A failed run is
// recorded but does not stop the caller, because the ASSERT macros need a function that returns
// void; the path is returned all the same.
fs::path sidecar_for_mode(const test::TempDir& dir, int mode)
{
    const fs::path sidecar = dir / fmt::format("mode{}.dravel", mode);
    const auto result = test::run_cli({test::h264_clip(64, 48, 12).string(), "-o",
                                       (dir / "out.mp4").string(), "--pass1-only", "--dravel",
                                       sidecar.string(), "--dravel-mode", std::to_string(mode)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return sidecar;
}

// Splits at newlines and drops them. A final newline adds no empty line, so "a\nb\n" gives two
// entries, and empty text gives none; the row count in the frames test relies on this.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the length is huge; substr cuts it to what is
        // left, so an unterminated last line is kept whole.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Compares whole lines, so "Maps: 1" is not found in a report that says "Maps: 11", as a plain
// text search would have it.
bool has_line(const std::string& text, const std::string& line)
{
    for (const auto& l : lines_of(text))
        if (l == line)
            return true;
    return false;
}

TEST(DravelProgram, info_describes_the_header_of_every_mode)
{
    const test::TempDir dir;
    // Indexed by mode number, so the order has to follow the modes 0 to 3.
    const char* names[] = {"bitmask", "uint8-log", "float16", "GOP"};
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        const fs::path sidecar = sidecar_for_mode(dir, mode);
        const auto result = test::run_dravel({"info", sidecar.string()});
        ASSERT_TRUE(result.exited);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const std::string& line :
             {std::string("Format version: 2"),
              fmt::format("Payload mode: {} ({})", mode, names[mode]),
              std::string("Picture: 64x48 px"), std::string("Block size: 8 px"),
              std::string("Grid: 8x6 blocks"), fmt::format("Maps: {}", kMaps),
              std::string("Frame rate: 25/1 (25.000 frames/s)")})
            EXPECT_TRUE(has_line(result.out, line)) << line << "\n" << result.out;
        // For these lines only the label is checked, not the value. The newline in front ties the
        // label to the start of a line, which also means it cannot be the first line of the
        // report.
        EXPECT_NE(result.out.find("\nmean_d: "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\nd_max: "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\nPayload: "), std::string::npos) << result.out;
        // Only modes 0 and 3 are asked for this line; nothing is claimed about its absence in the
        // other two.
        if (mode == 0 || mode == 3) {
            EXPECT_NE(result.out.find("\nSkip blocks: "), std::string::npos) << result.out;
        }
    }
}

TEST(DravelProgram, frames_prints_one_row_per_map_as_csv_or_json)
{
    const test::TempDir dir;
    // Indexed by mode: modes 0 and 3 report a share of skipped blocks, modes 1 and 2 a mean and a
    // maximum.
    const std::string headers[] = {"map,frame,time_s,skip_share", "map,frame,time_s,mean_d,max_d",
                                   "map,frame,time_s,mean_d,max_d",
                                   "map,frame,time_s,skip_share,key_frame"};
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        const fs::path sidecar = sidecar_for_mode(dir, mode);
        const auto csv = test::run_dravel({"frames", sidecar.string()});
        ASSERT_EQ(csv.exit_code, 0) << csv.err;
        // CSV is the default, so naming it must not change a byte.
        EXPECT_EQ(test::run_dravel({"frames", sidecar.string(), "--csv"}).out, csv.out);
        const auto rows = lines_of(csv.out);
        // One header and 11 maps make 12 lines. This has to be an ASSERT, since the loop below
        // indexes rows up to kMaps.
        ASSERT_EQ(rows.size(), kMaps + 1u) << csv.out;
        EXPECT_EQ(rows[0], headers[mode]);
        // Counts commas, not columns; each row must have as many as the header, so no field may be
        // missing or contain a comma.
        const auto columns = std::count(rows[0].begin(), rows[0].end(), ',');
        for (int m = 0; m < kMaps; ++m) {
            const std::string& row = rows[static_cast<std::size_t>(m) + 1];
            EXPECT_EQ(std::count(row.begin(), row.end(), ','), columns) << row;
            // Map m describes frame m + 1, as the first frame has no map. At 25 frames/s map 0
            // starts with "0,1,0.04," and map 10 with "10,11,0.44,".
            EXPECT_EQ(row.rfind(fmt::format("{},{},{},", m, m + 1, (m + 1) / 25.0), 0), 0u) << row;
        }
        if (mode == 3) {
            EXPECT_EQ(rows[1].substr(rows[1].size() - 2), ",1");  // map 0 opens the only group
        }

        const auto json = test::run_dravel({"frames", sidecar.string(), "--json"});
        ASSERT_EQ(json.exit_code, 0) << json.err;
        EXPECT_EQ(json.out.front(), '[');
        EXPECT_EQ(json.out.substr(json.out.size() - 2), "]\n");
        // The last map is number 10, at 11 / 25 = 0.44 s. Together with the next check, which
        // finds no map 11, this fixes where the list ends.
        EXPECT_NE(json.out.find("{\"map\": 10, \"frame\": 11, \"time_s\": 0.44"), std::string::npos)
            << json.out;
        EXPECT_EQ(json.out.find("{\"map\": 11,"), std::string::npos) << json.out;
    }
}

TEST(DravelProgram, heatmap_writes_a_png_of_the_sheet_it_describes)
{
    const test::TempDir dir;
    struct Case {
        int mode;
        std::vector<std::string> extra;
        // A tile and its gap take 162x122 px, and one more gap closes each direction. Four columns
        // are 4 * 162 + 2 = 650 px wide; three rows with the 14 px colour bar are 3 * 122 + 2 + 14
        // = 382 px high.
        int width, height;  // 8x6 blocks at 20 px: tiles of 160x120, 2 px gaps
        // Tiles, rows and columns count from 0 within the sheet, while map numbers keep their
        // place in the run. With 2:5 in one column, both ends included, there are four tiles, and
        // tile 3 shows map 5, frame 6, at 6 / 25 = 0.240 s.
        std::string last_tile;
    };
    const Case cases[] = {
        // 11 tiles in 4 columns and 3 rows, with the colour bar under them.
        {1,
         {},
         4 * 162 + 2,
         3 * 122 + 2 + 14,
         "Tile 10 (row 2, column 2): map 10, frame 11, 0.440 s"},
        // Bitmask modes have no colour bar.
        {0, {}, 4 * 162 + 2, 3 * 122 + 2, "Tile 10 (row 2, column 2): map 10, frame 11, 0.440 s"},
        {2,
         {"--frames", "2:5", "--columns", "1"},
         162 + 2,
         4 * 122 + 2 + 14,
         "Tile 3 (row 3, column 0): map 5, frame 6, 0.240 s"},
        {3,
         {"--frames", "9:"},
         2 * 162 + 2,
         122 + 2,
         "Tile 1 (row 0, column 1): map 10, frame 11, 0.440 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path png = dir / fmt::format("sheet{}.png", c.mode);
        std::vector<std::string> args = {"heatmap", sidecar_for_mode(dir, c.mode).string(), "-o",
                                         png.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = test::run_dravel(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(has_line(result.out, c.last_tile)) << result.out;
        // The size is checked twice: here as the program reports it, and below as read from the
        // PNG, so the report and the picture cannot drift apart.
        EXPECT_NE(result.out.find(fmt::format("{}x{} px", c.width, c.height)), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\nScale: "), std::string::npos) << result.out;

        const test::MediaInfo info = test::probe_media(png);
        ASSERT_EQ(info.streams.size(), 1u);
        EXPECT_EQ(info.streams[0].codec_name, "png");
        EXPECT_EQ(info.streams[0].width, c.width);
        EXPECT_EQ(info.streams[0].height, c.height);
        EXPECT_EQ(info.decoded_frames, 1u);
    }
}

TEST(DravelProgram, overlay_keeps_every_frame_and_tints_those_with_a_map)
{
    const test::TempDir dir;
    const fs::path clip = test::h264_clip_with_audio(64, 48, 12);
    // One mode with a value for each block and one bitmask mode.
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        const fs::path output = dir / fmt::format("overlay{}.mp4", mode);
        // An older file of that name is replaced whole.
        test::write_file(output, "an older overlay");
        const auto result =
            test::run_dravel({"overlay", clip.string(), sidecar_for_mode(dir, mode).string(), "-o",
                              output.string()});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // The 11 maps belong to frames 1 to 11, so frame 0 passes through without a layer and
        // still counts among the 12.
        EXPECT_EQ(result.out,
                  fmt::format("Overlay: {}, 12 frames, 11 with a heat layer\n", output.string()));
        const test::MediaInfo info = test::probe_media(output);
        // The video comes first and the sound of the input is carried along as the second stream.
        ASSERT_EQ(info.streams.size(), 2u);
        EXPECT_EQ(info.streams[0].codec_name, "h264");
        EXPECT_EQ(info.streams[0].width, 64);
        EXPECT_EQ(info.streams[0].height, 48);
        EXPECT_EQ(info.streams[1].media_type, "audio");
        EXPECT_EQ(info.decoded_frames, 12u);
    }
    // Looks at the folder after both runs: no file with the ending .part may be left beside the
    // finished ones.
    for (const std::string& name : test::names_in(dir.path()))
        EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST(DravelProgram, a_sidecar_for_another_picture_size_is_refused)
{
    const test::TempDir dir;
    // The arguments are well formed and both files can be read; only the sizes disagree, 96x64
    // against 64x48. That is a failure of the work, so the status is 1 and not the 2 of a usage
    // error.
    const auto result =
        test::run_dravel({"overlay", test::h264_clip(96, 64, 4).string(),
                          sidecar_for_mode(dir, 0).string(), "-o", (dir / "o.mp4").string()});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Error: The sidecar is for 64x48 pictures"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "o.mp4"));
}

TEST(DravelProgram, bad_files_fail_with_an_error_report_and_exit_one)
{
    const test::TempDir dir;
    const fs::path sidecar = sidecar_for_mode(dir, 1);
    const std::string bytes = test::read_file(sidecar);
    const fs::path truncated = dir / "truncated.dravel";
    // Five bytes off the end leave the header readable, so the error has to come from the payload.
    test::write_file(truncated, bytes.substr(0, bytes.size() - 5));
    const fs::path missing = dir / "missing.dravel";

    struct Case {
        std::vector<std::string> args;
        // Compared as a prefix of standard error. Some cases stop after the part of the message
        // that matters and leave the causes open.
        std::string report_start;
    };
    // The range 5:11 is valid as text, so it passes the parser and fails only against the sidecar:
    // 11 maps are numbered 0 to 10.
    const Case cases[] = {
        {{"info", truncated.string()},
         "Error: Not a valid sidecar: " + truncated.string() +
             "\n\nCaused by:\n    The compressed payload ends early"},
        {{"frames", missing.string()},
         "Error: Cannot open: " + missing.string() +
             "\n\nCaused by:\n    No such file or directory\n"},
        {{"heatmap", truncated.string(), "-o", (dir / "t.png").string()},
         "Error: Not a valid sidecar: "},
        {{"heatmap", sidecar.string(), "-o", (dir / "r.png").string(), "--frames", "5:11"},
         "Error: The run has maps 0 to 10, the range asks for 5 to 11\n"},
        {{"heatmap", sidecar.string(), "-o", (dir / "no-such-dir" / "h.png").string()},
         "Error: Cannot create: "},
    };
    for (const Case& c : cases) {
        const auto result = test::run_dravel(c.args);
        ASSERT_TRUE(result.exited) << c.args[0];
        EXPECT_EQ(result.exit_code, 1) << c.args[0];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(c.report_start, 0), 0u) << result.err;
    }
    // Neither a damaged sidecar nor a range outside the run may leave a picture behind.
    EXPECT_FALSE(fs::exists(dir / "t.png"));
    EXPECT_FALSE(fs::exists(dir / "r.png"));
}

}  // namespace
}  // namespace vantor::dravel_cli
