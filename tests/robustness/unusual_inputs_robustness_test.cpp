// Inputs that are not damaged clips but still odd: files that are no media at
// all, a directory, a picture size that changes mid-stream, pixel formats
// other than 8-bit 4:2:0, pictures smaller than one analysis block, a
// portrait clip and a stream without an average frame rate. Each runs the
// real program and must end cleanly (robustness_support.hpp); where the
// outcome is fixed, it is checked too.
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "robustness/robustness_support.hpp"

namespace vantor::test {
namespace {

std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::vector<std::string> lavfi_clip(const std::string& size, int frames, const std::string& codec,
                                    const std::string& pix_fmt, const std::string& filter = {})
{
    // Scrolled, so that consecutive frames differ and the maps hold real values.
    std::vector<std::string> args = {
        "-f",        "lavfi",
        "-i",        fmt::format("testsrc2=size={}:rate=25,scroll=h=0.01:v=0.02", size),
        "-frames:v", std::to_string(frames)};
    if (!filter.empty()) {
        args.push_back("-vf");
        args.push_back(filter);
    }
    args.insert(args.end(), {"-c:v", codec, "-pix_fmt", pix_fmt});
    return args;
}

Case case_for(const TempDir& dir, const std::string& input_name, std::string bytes,
              std::vector<std::string> options = {}, bool pass1_only = false)
{
    Case c;
    c.description = input_name;
    c.input = dir / input_name;
    c.input_bytes = std::move(bytes);
    c.output = dir / "output.mp4";
    c.pass1_only = pass1_only;
    c.options = std::move(options);
    return c;
}

// Runs `c` and returns the process result after the common checks.
ProcessResult run_checked(const Case& c)
{
    write_file(c.input, c.input_bytes);
    const ProcessResult r = run_program(case_arguments(c));
    EXPECT_TRUE(clean_outcome(c, r));
    return r;
}

std::string first_report_line(const ProcessResult& r)
{
    const std::vector<std::string> lines = split_lines(error_report_block(r.err));
    return lines.empty() ? std::string() : lines.front();
}

TEST(NotMedia, empty_and_random_files_are_reported_as_unopenable)
{
    std::mt19937 random(7);
    std::string noise(64 * 1024, '\0');
    for (char& b : noise)
        b = static_cast<char>(random());
    struct Input {
        const char* name;
        std::string bytes;
    };
    const Input inputs[] = {
        {"empty.mp4", ""}, {"noise.mp4", noise}, {"noise.mkv", noise.substr(0, 333)}};
    for (const Input& input : inputs) {
        TempDir dir;
        const Case c = case_for(dir, input.name, input.bytes);
        const ProcessResult r = run_checked(c);
        EXPECT_EQ(r.exit_code, 1) << input.name;
        EXPECT_EQ(first_report_line(r), "Error: Cannot open: " + c.input.string()) << r.err;
        EXPECT_FALSE(std::filesystem::exists(c.output)) << input.name;
    }
}

TEST(NotMedia, a_directory_as_input_is_reported_and_left_alone)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "folder.mp4";
    std::filesystem::create_directory(folder);
    write_file(folder / "inside.txt", "keep me");
    const ProcessResult r = run_program({folder.string(), "-o", (dir / "output.mp4").string()});
    ASSERT_TRUE(r.exited && !r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(ends_with_error_report(r.err));
    EXPECT_EQ(first_report_line(r), "Error: Cannot open: " + folder.string());
    EXPECT_EQ(read_file(folder / "inside.txt"), "keep me");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SizeChange, ends_pass_1_with_the_input_changed_error)
{
    const std::string first = read_file(media_fixture(
        "robust_moving_size_a_64x48.h264", lavfi_clip("64x48", 5, "libx264", "yuv420p")));
    const std::string second = read_file(media_fixture(
        "robust_moving_size_b_96x64.h264", lavfi_clip("96x64", 5, "libx264", "yuv420p")));
    for (const bool pass1_only : {false, true}) {
        TempDir dir;
        const Case c = case_for(dir, "changing.h264", first + second, {}, pass1_only);
        const ProcessResult r = run_checked(c);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(first_report_line(r), "Error: " + av_text(AVERROR_INPUT_CHANGED)) << r.err;
        EXPECT_EQ(r.err.find("Written: "), std::string::npos) << "no sidecar after a failed Pass 1";
    }
}

TEST(PixelFormats, sources_other_than_8_bit_4_2_0_convert_completely)
{
    struct Source {
        const char* pix_fmt;
        const char* codec;
        const char* extension;
    };
    const Source sources[] = {
        {"yuv420p10le", "libx264", "mp4"}, {"yuv444p", "libx264", "mp4"},
        {"yuv422p10le", "libx264", "mkv"}, {"gbrp", "ffv1", "mkv"},
        {"gray", "ffv1", "mkv"},           {"yuvj420p", "mjpeg", "avi"},
    };
    constexpr int frames = 6;
    for (const Source& s : sources) {
        const std::string name =
            fmt::format("robust_moving_{}_{}_64x48.{}", s.pix_fmt, s.codec, s.extension);
        const std::string clip =
            read_file(media_fixture(name, lavfi_clip("64x48", frames, s.codec, s.pix_fmt)));
        for (const auto& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--codec", "av1"}}) {
            TempDir dir;
            const Case c = case_for(dir, name, clip, options);
            const ProcessResult r = run_checked(c);
            EXPECT_EQ(r.exit_code, 0) << s.pix_fmt << " " << options.size() << "\n"
                                      << last_lines(r.err, 8);
            EXPECT_EQ(encoded_frames(r.err), frames) << s.pix_fmt;
        }
    }
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at)
{
    return u16_at(bytes, at) | (static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16);
}

// Pictures narrower or lower than one block have no map blocks at all, and a
// 7x7 picture with 4x4 blocks has exactly one: Pass 1 must still count every
// frame and write a sidecar with that grid, with the interlaced scan (whose
// probe has fewer than eight blocks, or none, to sample) too. Both encoders
// then take every one of these sizes, odd ones included (H.264 in 4:4:4).
TEST(TinyPictures, smaller_than_one_block_give_empty_maps)
{
    struct Tiny {
        int size_px;
        const char* codec;
        const char* pix_fmt;
        const char* extension;
    };
    const Tiny tinies[] = {{1, "ffv1", "yuv444p", "mkv"},
                           {7, "libx264", "yuv444p", "mp4"},
                           {2, "libx264", "yuv420p", "mp4"}};
    constexpr int frames = 5;
    struct Options {
        std::vector<std::string> args;
        int block_px;
    };
    const Options option_sets[] = {
        {{}, 8},
        {{"--interlaced", "--block-size", "4"}, 4},
        {{"--interlaced", "--interlace-type", "v3", "--auto-tune"}, 8},
        {{"--codec", "av1", "--epsilon", "2", "--temporal", "--adaptive", "--block-size", "4"}, 4}};
    for (const Tiny& t : tinies) {
        const std::string name =
            fmt::format("robust_moving_tiny_{}_{}.{}", t.size_px, t.codec, t.extension);
        const std::string clip = read_file(
            media_fixture(name, lavfi_clip("64x48", frames, t.codec, t.pix_fmt,
                                           fmt::format("scale={}:{}", t.size_px, t.size_px))));
        for (const Options& options : option_sets) {
            for (const bool pass1_only : {true, false}) {
                TempDir dir;
                Case c = case_for(dir, name, clip, options.args, pass1_only);
                c.options.insert(c.options.end(), {"--dravel", (dir / "maps.dravel").string()});
                const ProcessResult r = run_checked(c);
                const std::string context = fmt::format("{} {} pass1_only={}", name,
                                                        fmt::join(options.args, " "), pass1_only);
                EXPECT_EQ(r.exit_code, 0) << context << "\n" << last_lines(r.err, 6);
                if (!pass1_only) {
                    EXPECT_NE(r.err.find(fmt::format("\nEncoded {} frames\n", frames)),
                              std::string::npos)
                        << context << "\n"
                        << last_lines(r.err, 6);
                }
                EXPECT_NE(r.err.find(fmt::format("\nDravel: {} frames, ", frames)),
                          std::string::npos)
                    << context << "\n"
                    << r.err;
                const std::string sidecar = read_file(dir / "maps.dravel");
                ASSERT_GE(sidecar.size(), 32u) << context;
                const int blocks = t.size_px / options.block_px;
                EXPECT_EQ(u16_at(sidecar, 12), blocks) << context;
                EXPECT_EQ(u16_at(sidecar, 14), blocks) << context;
                EXPECT_EQ(u32_at(sidecar, 16), static_cast<std::uint32_t>(frames - 1)) << context;
            }
        }
    }
}

TEST(Portrait, a_tall_clip_keeps_its_orientation)
{
    constexpr int frames = 5;
    const std::string clip = read_file(media_fixture(
        "robust_moving_portrait_360x640.mp4", lavfi_clip("360x640", frames, "libx264", "yuv420p")));
    for (const auto& options : {std::vector<std::string>{"--adaptive"},
                                std::vector<std::string>{"--block-size", "4", "--interlaced"}}) {
        TempDir dir;
        const Case c = case_for(dir, "portrait.mp4", clip, options);
        const ProcessResult r = run_checked(c);
        ASSERT_EQ(r.exit_code, 0) << last_lines(r.err, 8);
        const MediaInfo out = probe_media(c.output);
        ASSERT_FALSE(out.streams.empty());
        EXPECT_EQ(out.streams[0].width, 360);
        EXPECT_EQ(out.streams[0].height, 640);
        EXPECT_EQ(out.decoded_frames, static_cast<std::uint64_t>(frames));
        EXPECT_NE(r.err.find("DravelEncoder: 360x640 -> "), std::string::npos);
    }
}

// MPEG-TS holding a stream of one or two frames reports no average frame
// rate. The run then has no estimate for the progress bar, no fixed key-frame
// interval (seconds times 0/0 frames per second is not a number) and no frame
// length from the rate; every encoded frame must still be in the output (an
// MP4 sample without a duration would be cut off by the edit list).
TEST(NoFrameRate, a_0_0_average_frame_rate_still_converts)
{
    const std::vector<std::vector<std::string>> option_sets = {{},
                                                               {"--keyint", "2"},
                                                               {"--codec", "av1", "--keyint", "2"},
                                                               {"--epsilon", "2", "--temporal"}};
    for (const int frames : {1, 2}) {
        const std::string clip =
            read_file(media_fixture(fmt::format("robust_moving_no_rate_64x48_{}f.ts", frames),
                                    lavfi_clip("64x48", frames, "libx264", "yuv420p")));
        for (const auto& options : option_sets) {
            TempDir dir;
            const Case c = case_for(dir, "no_rate.ts", clip, options);
            const ProcessResult r = run_checked(c);
            const std::string context =
                fmt::format("{} frames, options: {}", frames, fmt::join(options, " "));
            ASSERT_EQ(r.exit_code, 0) << context << "\n" << last_lines(r.err, 8);
            EXPECT_NE(r.err.find("Video: 64x48, 0/0 fps, ~0 frames, codec: h264\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(", 0/0fps"), std::string::npos) << context;
            if (options.size() == 2 && options[0] == "--keyint") {
                EXPECT_NE(r.err.find("keyint=auto"), std::string::npos) << context << "\n" << r.err;
            }
            EXPECT_EQ(encoded_frames(r.err), frames) << context;
            EXPECT_EQ(probe_media(c.output).decoded_frames, static_cast<std::uint64_t>(frames))
                << context;
        }
    }
}

}  // namespace
}  // namespace vantor::test
