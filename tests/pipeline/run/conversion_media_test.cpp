// Whole conversions through the built program, on tiny clips made here, read
// back with libavformat: what a user gets on disk and on the console.
#include <algorithm>
#include <cstdint>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "support/media_probe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::test {
namespace {

// The program's own console lines (FFmpeg's log lines start with '[' and are
// left out), in the order printed.
std::vector<std::string> program_lines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines are kept, because the run summary is preceded by one and the first test
        // matches it with an empty pattern. The empty() check comes first because front() may not
        // be called on an empty string.
        if (!line.empty() && line.front() == '[')
            continue;
        lines.push_back(line);
    }
    return lines;
}

// Checks that each pattern matches a line, in order (other lines may come between).
void expect_lines_in_order(const std::vector<std::string>& lines,
                           const std::vector<std::string>& patterns)
{
    // The search position is shared by all the patterns: each search starts where the last match
    // ended, which is what enforces the order.
    auto at = lines.begin();
    for (const auto& pattern : patterns) {
        const std::regex re(pattern);
        // regex_match has to cover the whole line, so a pattern must spell out leading spaces and
        // the tail of the line; a fragment that would satisfy regex_search fails here.
        at = std::find_if(at, lines.end(),
                          [&](const std::string& l) { return std::regex_match(l, re); });
        // The assertion also guards the increment below from stepping past the end. It leaves only
        // this helper, so a calling test records the failure and carries on with its remaining
        // checks.
        ASSERT_NE(at, lines.end()) << "no line matching " << pattern << " in order";
        // Stepping past the match stops one line from serving two patterns. The three identical
        // rulers of the result block therefore need three separate lines in the output.
        ++at;
    }
}

// Sums over every audio stream, so a file without audio gives 0 and a packet lost in one stream
// could be hidden by an extra one in another. Tests with several audio streams compare them one by
// one instead.
std::uint64_t audio_packets(const MediaInfo& info)
{
    std::uint64_t n = 0;
    for (const auto& s : info.streams)
        if (s.media_type == "audio")
            n += s.packets;
    return n;
}

TEST(Conversion, h264_with_audio_decodes_back_with_every_frame_and_audio_packet)
{
    const auto clip = h264_clip_with_audio(160, 120, 25);
    TempDir dir;
    const auto out = dir / "out.mp4";
    const ProcessResult r = run_cli({clip.string(), "-o", out.string()});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Standard output must stay empty; the progress and result lines checked below are all read
    // from standard error.
    EXPECT_EQ(r.out, "");

    const MediaInfo in = probe_media(clip);
    const MediaInfo got = probe_media(out);
    // Fatal on a mismatch, since the checks below index streams 0 and 1 directly.
    ASSERT_EQ(got.streams.size(), 2u);
    EXPECT_EQ(got.streams[0].media_type, "video");
    EXPECT_EQ(got.streams[0].codec_name, "h264");
    EXPECT_EQ(got.streams[0].width, 160);
    EXPECT_EQ(got.streams[0].height, 120);
    EXPECT_EQ(got.decoded_frames, 25u);
    EXPECT_EQ(got.streams[1].codec_name, "aac");
    EXPECT_EQ(audio_packets(got), audio_packets(in));
    // No --dravel option was passed, so the sidecar takes the output's name with its extension
    // replaced.
    EXPECT_TRUE(std::filesystem::exists(dir / "out.dravel"));
    EXPECT_EQ(read_file(dir / "out.dravel").substr(0, 4), "DRVL");

    const std::string n = "25";
    // The fixed numbers follow from the clip: 160/8 by 120/8 gives 20x15, or 300 blocks, and 25
    // frames give 24 maps because the first frame has none. 300 blocks at one bit each round up to
    // 38 bytes, and 24 times 38 is the 912B in the mode line. Sizes and percentages that depend on
    // the encoder or on compression are matched by shape only. A change to a default such as crf
    // or strength has to be repeated here.
    expect_lines_in_order(
        program_lines(r.err),
        {
            R"(=== Pass 1: Dravel Generation ===)",
            R"(Video: 160x120, 25/1 fps, ~\d+ frames, codec: h264)",
            R"(DravelEncoder: 160x120 -> 20x15 blocks \(8x8\), 25/1fps)",
            R"(Dravel: 25 frames, mean_d=\d+\.\d, d_max=\d+\.\d, skip@1\.0x=\d+\.\d%, skip@0\.5x=\d+\.\d%)",
            R"(Mode 0: bitmask\+XOR 912B -> deflate \d+B \(\d+\.\dx\))",
            R"(Dravel: mode=0, 24 frames, 20x15 blocks, total=\d+B \(\d+\.\dKB\))",
            "Written: " + (dir / "out.dravel").string() + R"( \(\d+\.\d KB\))",
            R"(=== Pass 2: Dravel-Guided Encoding \(strength=0\.15\) ===)",
            R"(Audio stream #1: copy \(codec: AAC\))",
            R"(Encoder: libx264 160x120, crf=23, keyint=auto, time_base=\d+/\d+)",
            R"(Encoded 25 frames)",
            R"()",
            R"(========================================)",
            R"(  Vantor Dravel Result)",
            R"(========================================)",
            "  Input:      " + clip.string() + R"( \(\d+\.\d MB\))",
            "  Output:     " + out.string() + R"( \(\d+\.\d MB\))",
            R"(  Reduction:  -?\d+\.\d%)",
            R"(  Codec:      libx264)",
            R"(  CRF:        23)",
            R"(  Strength:   0\.15)",
            R"(  Dravel:)",
            R"(    mean_d:     \d+\.\d)",
            R"(    skip @1\.0x: \d+\.\d%)",
            R"(    skip @0\.5x: \d+\.\d%)",
            R"(========================================)",
        });
}

TEST(Conversion, default_output_goes_to_the_current_directory_with_the_sidecar_beside_it)
{
    const auto clip = h264_clip(64, 48, 5);
    TempDir dir;
    // The temporary directory is made after the clip and becomes the child's working directory, so
    // files found in it show that the default path follows the current directory and not the
    // input's location.
    const ProcessResult r = run_cli(
        {clip.string()}, {.timeout = std::chrono::seconds(120), .working_directory = dir.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string stem = clip.stem().string();
    EXPECT_TRUE(std::filesystem::exists(dir / (stem + "_vantor.mp4")));
    EXPECT_TRUE(std::filesystem::exists(dir / (stem + "_vantor.dravel")));
    EXPECT_EQ(probe_media(dir / (stem + "_vantor.mp4")).decoded_frames, 5u);
}

TEST(Conversion, pass1_only_writes_the_sidecar_and_no_output)
{
    const auto clip = h264_clip(64, 48, 5);
    TempDir dir;
    const auto out = dir / "never.mp4";
    const auto sidecar = dir / "maps.dravel";
    // An output path is given on purpose: with --pass1-only it must be ignored, while the path
    // given by --dravel is still honoured.
    const ProcessResult r = run_cli({clip.string(), "-o", out.string(), "--dravel",
                                     sidecar.string(), "--pass1-only", "--auto-tune"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::exists(sidecar));
    const auto lines = program_lines(r.err);
    // The "was" values pin the defaults that tuning starts from, 0.15 and 0.67; the tuned values
    // depend on the picture, so only their two-decimal format is fixed.
    expect_lines_in_order(
        lines,
        {R"(Written: .*)",
         R"(Auto-tune: strength=\d\.\d\d \(was 0\.15\), adaptive_range=\d\.\d\d \(was 0\.67\))"});
    // Searched in the raw error text rather than the filtered lines, so the second pass banner may
    // not appear anywhere in it.
    EXPECT_EQ(r.err.find("Pass 2"), std::string::npos);
    EXPECT_EQ(r.err.find("Vantor Dravel Result"), std::string::npos);
}

TEST(Conversion, av1_output_in_matroska_decodes_back)
{
    const auto clip = h264_clip(64, 48, 6);
    TempDir dir;
    const auto out = dir / "out.mkv";
    // The codec name is passed in capitals, so this run also covers that spelling. The timeout is
    // raised to 300 seconds for the AV1 encode.
    const ProcessResult r =
        run_cli({clip.string(), "--codec", "AV1", "-o", out.string()},
                {.timeout = std::chrono::seconds(300), .working_directory = {}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const MediaInfo got = probe_media(out);
    ASSERT_EQ(got.streams.size(), 1u);
    EXPECT_EQ(got.streams[0].codec_name, "av1");
    EXPECT_EQ(got.decoded_frames, 6u);
    // No --crf is given, and the expected 35 differs from the 23 of the H.264 run: the default
    // quality depends on the codec.
    EXPECT_NE(r.err.find("Encoder: libaom-av1 64x48, crf=35, keyint=auto"), std::string::npos)
        << r.err;
}

TEST(Conversion, h264_into_matroska_works)
{
    const auto clip = h264_clip(64, 48, 6);
    TempDir dir;
    const auto out = dir / "out.mkv";
    const ProcessResult r =
        run_cli({clip.string(), "-o", out.string(), "--adaptive", "--temporal"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(probe_media(out).decoded_frames, 6u);
    EXPECT_NE(r.err.find("(adaptive+temporal)"), std::string::npos);
}

TEST(Conversion, epsilon_forces_key_frames_at_the_scene_change)
{
    // Ten frames of one moving pattern, then ten of a completely different one.
    const auto clip =
        media_fixture("scene_cut_160x120.mp4",
                      {"-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=160x120:rate=25:duration=0.4",
                       "-f",
                       "lavfi",
                       "-i",
                       "mandelbrot=size=160x120:rate=25",
                       "-filter_complex",
                       "[1:v]trim=end_frame=10,setpts=PTS-STARTPTS[b];[0:v][b]concat=n=2:v=1[v]",
                       "-map",
                       "[v]",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "veryfast",
                       "-g",
                       "100",
                       "-sc_threshold",
                       "0",
                       "-pix_fmt",
                       "yuv420p"});
    TempDir dir;
    const auto out = dir / "out.mp4";
    const ProcessResult r = run_cli({clip.string(), "-o", out.string(), "--epsilon", "2.0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The source is encoded with -g 100 and scene-cut detection off, so its own key frame
    // placement offers nothing to copy at the cut. The first half lasts 0.4 s at 25 fps, ten
    // frames numbered 0 to 9, which makes frame 10 the first of the new scene.
    const MediaInfo got = probe_media(out);
    EXPECT_EQ(got.decoded_frames, 20u);
    EXPECT_EQ(got.key_frame_indices, (std::vector<std::uint64_t>{0, 10}));
    EXPECT_NE(r.err.find("Alg1 epsilon=2.00 kmax=300f"), std::string::npos);
}

std::uint32_t u32_le_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    // Runs from the highest byte down to the lowest, so the bytes 1E 00 00 00 give 30. Counting
    // from 4 to 1 and subtracting one inside avoids an unsigned index that can't go below zero.
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended, and at()
    // throws if the text is too short.
    for (std::size_t i = 4; i > 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i - 1));
    return v;
}

TEST(Conversion, a_header_rate_the_timestamps_contradict_is_not_used)
{
    // 90 frames of 30 frames/s content whose Matroska header announces 1000/1.
    TempDir dir;
    const auto clip = matroska_announcing_1000_fps(dir.path(), 90);
    const auto out = dir / "out.mp4";
    const auto sidecar = dir / "out.dravel";
    const ProcessResult r =
        run_cli({clip.string(), "-o", out.string(), "--dravel", sidecar.string(), "--keyint", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_lines_in_order(
        program_lines(r.err),
        {R"(Video: 64x48, 30/1 fps, ~\d+ frames, codec: h264)",
         R"(Encoder: libx264 64x48, crf=\d+, keyint=30f \(1\.0s\), time_base=.*)"});
    const MediaInfo got = probe_media(out);
    EXPECT_EQ(got.decoded_frames, 90u);
    // --keyint is in seconds, so 1 becomes 30 frames at the real rate and 90 frames get key frames
    // at 0, 30 and 60. Had the announced 1000 fps been used, the interval would have been 1000
    // frames, longer than the clip.
    EXPECT_EQ(got.key_frame_indices, (std::vector<std::uint64_t>{0, 30, 60}));
    const std::string header = read_file(sidecar).substr(0, 32);
    EXPECT_EQ(u32_le_at(header, 20), 30u);  // frame rate numerator
    EXPECT_EQ(u32_le_at(header, 24), 1u);   // and denominator
}

TEST(Conversion, matroska_with_two_audio_streams_and_subtitles_keeps_every_stream_in_input_order)
{
    TempDir scratch;
    const auto srt = scratch / "subs.srt";
    write_file(srt, "1\n00:00:00,000 --> 00:00:00,500\nhello\n\n");
    // The -map order puts the subtitles between the two audio streams, so an output that grouped
    // streams by type would not match. Input 3 is the subtitle file, after the three generated
    // sources. The audio codecs differ so that swapped streams can be told apart.
    const auto clip = media_fixture(
        "two_audio_subs.mkv",
        {"-f",      "lavfi",      "-i",       "testsrc2=size=96x64:rate=25:duration=0.8",
         "-f",      "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000:duration=0.8",
         "-f",      "lavfi",      "-i",       "sine=frequency=660:sample_rate=48000:duration=0.8",
         "-i",      srt.string(), "-map",     "0:v",
         "-map",    "1:a",        "-map",     "3:s",
         "-map",    "2:a",        "-c:v",     "libx264",
         "-preset", "veryfast",   "-pix_fmt", "yuv420p",
         "-c:a:0",  "aac",        "-c:a:1",   "ac3",
         "-c:s",    "srt"});
    const MediaInfo in = probe_media(clip);
    // Checks the fixture itself first, so that a clip built with another layout is not mistaken
    // for a conversion error.
    ASSERT_EQ(in.streams.size(), 4u);
    ASSERT_EQ(in.streams[2].media_type, "subtitle");

    TempDir dir;
    const auto out = dir / "out.mp4";
    const ProcessResult r = run_cli({clip.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_lines_in_order(program_lines(r.err),
                          {R"(Audio stream #1: copy \(codec: AAC\))",
                           R"(Subtitle stream #2: convert \(codec: SUBRIP to MOV_TEXT\))",
                           R"(Audio stream #3: copy \(codec: AC3\))"});
    const MediaInfo got = probe_media(out);
    ASSERT_EQ(got.streams.size(), 4u);
    EXPECT_EQ(got.streams[0].media_type, "video");
    EXPECT_EQ(got.streams[1].codec_name, "aac");
    EXPECT_EQ(got.streams[2].codec_name, "mov_text");
    EXPECT_EQ(got.streams[3].codec_name, "ac3");
    EXPECT_EQ(got.streams[1].packets, in.streams[1].packets);
    EXPECT_EQ(got.streams[3].packets, in.streams[3].packets);
    // Equal payload sizes back up the "copy" lines: re-encoded audio could keep the packet count
    // and still differ in bytes.
    EXPECT_EQ(got.streams[1].payload_bytes, in.streams[1].payload_bytes);
    EXPECT_EQ(got.streams[3].payload_bytes, in.streams[3].payload_bytes);
}

TEST(Conversion, sources_that_are_not_8_bit_420_convert)
{
    // One source for each way of differing from 8-bit 4:2:0: deeper samples, full-resolution
    // chroma, and RGB instead of YUV.
    const struct {
        const char* name;
        const char* pix_fmt;
    } cases[] = {
        {"ffv1_10bit.mkv", "yuv420p10le"}, {"ffv1_444.mkv", "yuv444p"}, {"ffv1_rgb.mkv", "bgr0"}};
    for (const auto& c : cases) {
        const auto clip =
            media_fixture(c.name, {"-f", "lavfi", "-i", "testsrc2=size=80x64:rate=25", "-frames:v",
                                   "5", "-c:v", "ffv1", "-pix_fmt", c.pix_fmt});
        TempDir dir;
        const auto out = dir / "out.mp4";
        const ProcessResult r = run_cli({clip.string(), "-o", out.string()});
        ASSERT_EQ(r.exit_code, 0) << c.pix_fmt << "\n" << r.err;
        const MediaInfo got = probe_media(out);
        EXPECT_EQ(got.decoded_frames, 5u) << c.pix_fmt;
        EXPECT_EQ(got.streams[0].width, 80) << c.pix_fmt;
    }
}

TEST(Conversion, mpeg_program_stream_whose_last_packet_has_no_timestamp_converts)
{
    // Interlaced MPEG-2 with MP2 audio in an MPEG program stream: the demuxer
    // leaves the last video packet without a pts.
    const auto clip = media_fixture(
        "mpeg2_interlaced_320x240.mpg",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
         "sine=duration=1", "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-c:a", "mp2"});
    TempDir dir;
    const auto out = dir / "out.mp4";
    const ProcessResult r = run_cli({clip.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const MediaInfo in = probe_media(clip);
    const MediaInfo got = probe_media(out);
    // The expected count is read from the source, so a final frame dropped for its missing
    // timestamp would show up as one frame too few.
    EXPECT_EQ(got.decoded_frames, in.decoded_frames);
    EXPECT_EQ(audio_packets(got), audio_packets(in));
}

TEST(Conversion, a_run_never_writes_over_its_input)
{
    const auto clip = h264_clip(64, 48, 5);
    TempDir dir;
    const auto input = dir / "in.mp4";
    // The attempts aim at a private copy, because the same fixture clip is requested by other
    // tests.
    std::filesystem::copy_file(clip, input);
    const std::string before = read_file(input);
    // In order: the input as output, the same file spelled through a "." component, the input as
    // sidecar, and output and sidecar sharing one path. The second defeats a plain comparison of
    // strings; the last doesn't involve the input but must be refused too.
    const std::vector<std::vector<std::string>> attempts = {
        {input.string(), "-o", input.string()},
        {input.string(), "-o", (dir.path() / "." / "in.mp4").string()},
        {input.string(), "--dravel", input.string(), "-o", (dir / "x.mp4").string()},
        {input.string(), "-o", (dir / "same").string(), "--dravel", (dir / "same").string()},
    };
    for (const auto& args : attempts) {
        const ProcessResult r = run_cli(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // rfind with position 0 can match only at the start, so the error must be the first thing
        // printed.
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_EQ(read_file(input), before);
    }
}

}  // namespace
}  // namespace vantor::test
