/*
 * Runs pass 1 over short clips and checks what it returns, what it reports as progress and what it
 * prints. run_pass captures all three in a PassRun, which the tests then inspect. Expected console
 * text is rebuilt from the engine and statistics in the result, so printed figures must agree with
 * returned ones. The last test has reference_engine decode the same clips with plain FFmpeg calls
 * and compares the two sets of maps byte by byte.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "dravel/analysis/dravel_analyser.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// Leads each expected list of lines, for inputs that cannot be opened too, so the pass has to
// print it whether or not opening succeeds.
const std::string banner = "=== Pass 1: Dravel Generation ===";

// What one run of the pass left behind. The pass gets progress by reference, so it sits beside the
// result and keeps its address when the owning pointer moves.
struct PassRun {
    Result<AnalysisResult> result;
    std::vector<std::string> lines;  // standard error, line by line
    test::RecordingProgress progress;
};

// Every value of every map, read back in order.
std::vector<float> all_values(const MapSequence& maps)
{
    // A span owns nothing, so each map is copied into values before the following next() call
    // changes the span. Without maps the loop body is skipped and the list stays empty.
    std::vector<float> values;
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map);)
        values.insert(values.end(), map.begin(), map.end());
    return values;
}

// Runs pass 1 with default settings apart from the input, block size and interlace mode. A failing
// pass is a normal outcome here and ends up in result, so callers must check ok() before they
// dereference it.
std::unique_ptr<PassRun> run_pass(const std::string& input, std::uint16_t block_size = 8,
                                  dravel::InterlaceMode interlace_mode = dravel::InterlaceMode::off)
{
    ConvertSettings settings;
    settings.input = input;
    settings.block_size = block_size;
    settings.interlace_mode = interlace_mode;
    // The error is a placeholder that the assignment below overwrites with the outcome of the
    // pass.
    auto run = std::unique_ptr<PassRun>(new PassRun{Error("not run"), {}, {}});
    // FFmpeg logs to standard error by default; its messages would otherwise land among the
    // captured lines that the tests compare exactly.
    const test::QuietFfmpegLog quiet;
    // GoogleTest allows one capture of standard error at a time, so it has to be closed by
    // GetCapturedStderr before the next run starts.
    testing::internal::CaptureStderr();
    run->result = run_analysis_pass(settings, run->progress);
    run->lines = test::split_lines(testing::internal::GetCapturedStderr());
    return run;
}

// Rebuilds the closing line from the result. This pins the wording, the single decimal and the
// agreement between printed and returned figures, but not whether the figures themselves are
// right.
std::string summary_of(const AnalysisResult& r)
{
    std::string line = fmt::format(
        "Dravel: {} frames, mean_d={:.1f}, d_max={:.1f}, skip@1.0x={:.1f}%, skip@0.5x={:.1f}%",
        r.engine->frames_seen(), r.stats.mean_d, r.stats.d_max, r.stats.skip_1_0x,
        r.stats.skip_0_5x);
    // The suffix belongs to interlaced runs only; with the mode off the line ends after the second
    // skip share.
    if (r.engine->interlace_mode() != dravel::InterlaceMode::off)
        line += fmt::format(" [interlaced: {:.1f}% reused]", r.engine->reused_share());
    return line;
}

struct PassCase {
    const char* name;
    // A function instead of a path, so the clip is asked for when the test runs and not while the
    // cases are being registered.
    std::string (*clip)();
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t frames;
    // Frame count announced before decoding. It may differ from frames: the raw stream announces 0
    // and then delivers 5.
    std::uint64_t estimate;
    std::uint16_t block_size;
    dravel::InterlaceMode interlace_mode;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class AnalysisPass : public testing::TestWithParam<PassCase> {};

TEST_P(AnalysisPass, analyses_every_frame_and_reports_in_order)
{
    const PassCase& c = GetParam();
    const auto run = run_pass(c.clip(), c.block_size, c.interlace_mode);
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(run->result.ok()) << run->result.error().message();
    const AnalysisResult& r = *run->result;

    ASSERT_TRUE(r.engine);
    EXPECT_EQ(r.engine->frames_seen(), c.frames);
    // A map compares a frame with the one before it, so the first frame adds none: 10 frames give
    // 9 maps and a single frame gives 0.
    EXPECT_EQ(r.engine->map_count(), c.frames - 1);
    EXPECT_EQ(r.engine->width(), c.width);
    EXPECT_EQ(r.engine->height(), c.height);
    EXPECT_EQ(r.engine->block_size(), c.block_size);
    EXPECT_EQ(r.engine->interlace_mode(), c.interlace_mode);
    EXPECT_EQ(r.engine->frame_rate_num(), 25u);
    EXPECT_EQ(r.engine->frame_rate_den(), 1u);

    // The statistics describe the maps as they are left (after v3 smoothing).
    const std::vector<float> values = all_values(*r.maps);
    // For 64x48 with 8-pixel blocks a map has 8 x 6 = 48 values, so 10 frames leave 9 x 48 = 432.
    EXPECT_EQ(values.size(),
              std::size_t{r.engine->map_count()} * r.engine->cols() * r.engine->rows());
    const MapStats expected_stats = compute_map_stats(values);
    // Compares bit patterns, so even a difference in the last bit of a float fails. The statistics
    // must come from the same values, added up in the same way.
    EXPECT_EQ(std::memcmp(&r.stats, &expected_stats, sizeof expected_stats), 0);

    EXPECT_EQ(run->progress.begins, 1);
    EXPECT_EQ(run->progress.pass, 1);
    // The total is the estimate while advanced counts real frames, so the raw stream expects 0
    // here and 5 on the next line.
    EXPECT_EQ(run->progress.total, c.estimate);
    EXPECT_EQ(run->progress.advanced, c.frames);
    EXPECT_EQ(run->progress.finishes, 1);

    // The order matters as much as the text: progress begins after the engine's start-up line and
    // finishes before the smoothing note and the summary.
    std::vector<std::string> expected = {
        banner,
        fmt::format("Video: {}x{}, 25/1 fps, ~{} frames, codec: h264", c.width, c.height,
                    c.estimate),
        r.engine->startup_line(),
        fmt::format("progress: begin pass 1 of {} frames", c.estimate),
        fmt::format("progress: finish after {} frames", c.frames),
    };
    if (c.interlace_mode == dravel::InterlaceMode::v3_temporal)
        expected.push_back("Interlaced v3: applied temporal smoothing");
    expected.push_back(summary_of(r));
    EXPECT_EQ(run->lines, expected);
}

std::string bframes_10() { return test::h264_clip(64, 48, 10).string(); }
std::string one_frame() { return test::h264_clip(64, 48, 1).string(); }
std::string two_frames() { return test::h264_clip(64, 48, 2).string(); }
std::string odd_444() { return test::odd_size_444_clip().string(); }
std::string raw_stream() { return test::raw_h264_clip(64, 48, 5).string(); }

// The clips cover no map, a single map, sides that are not multiples of the block size (70x45 with
// blocks of 4) and a stream of unknown length. Case names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Clips, AnalysisPass,
    testing::Values(
        PassCase{"bframes_mp4", bframes_10, 64, 48, 10, 10, 8, dravel::InterlaceMode::off},
        PassCase{"one_frame", one_frame, 64, 48, 1, 1, 8, dravel::InterlaceMode::off},
        PassCase{"two_frames_interlaced", two_frames, 64, 48, 2, 2, 8,
                 dravel::InterlaceMode::v2_spatial},
        PassCase{"v3_smoothing", bframes_10, 64, 48, 10, 10, 8, dravel::InterlaceMode::v3_temporal},
        PassCase{"v4_decay_block_4", bframes_10, 64, 48, 10, 10, 4,
                 dravel::InterlaceMode::v4_decay},
        PassCase{"odd_size_444", odd_444, 70, 45, 6, 6, 4, dravel::InterlaceMode::off},
        PassCase{"raw_stream_without_duration", raw_stream, 64, 48, 5, 0, 8,
                 dravel::InterlaceMode::off}),
    [](const testing::TestParamInfo<PassCase>& param) { return std::string(param.param.name); });

TEST(AnalysisPassSummary, degenerate_inputs_print_zero_statistics)
{
    const auto single = run_pass(one_frame());
    ASSERT_TRUE(single->result.ok());
    EXPECT_EQ(single->result->maps->map_count(), 0u);
    // Without maps there is nothing to average, and the figures must still print as 0.0 rather
    // than as the result of a division by zero.
    EXPECT_EQ(single->lines.back(),
              "Dravel: 1 frames, mean_d=0.0, d_max=0.0, skip@1.0x=0.0%, skip@0.5x=0.0%");

    // The first map is always computed in full, so nothing is reused yet.
    const auto pair = run_pass(two_frames(), 8, dravel::InterlaceMode::v2_spatial);
    ASSERT_TRUE(pair->result.ok());
    EXPECT_EQ(pair->result->engine->map_count(), 1u);
    const std::string suffix = " [interlaced: 0.0% reused]";
    const std::string& last = pair->lines.back();
    // Guards the subtraction below: sizes are unsigned, so a shorter line would wrap around to a
    // huge offset.
    ASSERT_GE(last.size(), suffix.size());
    EXPECT_EQ(last.substr(last.size() - suffix.size()), suffix);
}

// One expected failure. The message and its causes are compared separately, so a cause folded into
// the message would not pass.
struct FailureCase {
    const char* name;
    std::string message;
    std::vector<std::string> causes;
    std::vector<std::string> lines;  // before the error; the engine line is checked separately
    // Also decides whether progress must have begun: the pass reports begin once the engine
    // exists, and not at all if opening fails.
    bool engine_created;
    std::uint64_t frames_before_error;
};

// Checks a failed run against its case. The ASSERT macros return from this function only, so the
// calling test carries on with its next case.
void expect_failure(const PassRun& run, const FailureCase& c)
{
    ASSERT_FALSE(run.result.ok()) << c.name;
    EXPECT_EQ(run.result.error().message(), c.message) << c.name;
    EXPECT_EQ(run.result.error().causes(), c.causes) << c.name;
    // A pass that fails must not report finish, even after it has counted frames.
    EXPECT_EQ(run.progress.finishes, 0) << c.name;
    EXPECT_EQ(run.progress.begins, c.engine_created ? 1 : 0) << c.name;
    EXPECT_EQ(run.progress.advanced, c.frames_before_error) << c.name;
    std::vector<std::string> lines = run.lines;
    if (c.engine_created) {
        // Drop the engine's own start-up line, whose wording is the engine's.
        ASSERT_GE(lines.size(), 3u) << c.name;
        // Index 2 follows the banner and the video line. Once it is erased, the remaining lines
        // can be compared as a whole.
        EXPECT_EQ(lines[2].rfind("DravelEncoder: ", 0), 0u) << c.name;
        lines.erase(lines.begin() + 2);
    }
    EXPECT_EQ(lines, c.lines) << c.name;
}

TEST(AnalysisPassFailure, opening_failures_end_the_pass_before_the_engine_exists)
{
    const test::TempDir dir;
    const std::string text_file = (dir / "notes.mp4").string();
    // FFmpeg judges the content and not just the extension, so plain text named .mp4 is refused as
    // invalid data.
    test::write_file(text_file, "Not a video at all, just words.\n");

    expect_failure(*run_pass(text_file), {"text file",
                                          "Cannot open: " + text_file,
                                          {av::error_text(AVERROR_INVALIDDATA)},
                                          {banner},
                                          false,
                                          0});
    // This file opens properly and fails only at the search for a video stream, hence no FFmpeg
    // text among the causes.
    expect_failure(*run_pass(test::audio_only_clip().string()),
                   {"audio only", "No video stream found", {}, {banner}, false, 0});
}

TEST(AnalysisPassFailure, a_size_change_ends_the_pass_at_the_first_frame_of_the_new_size)
{
    // Five frames of the first size are counted; the sixth ends the pass, after begin but before
    // finish or a summary.
    expect_failure(*run_pass(test::size_change_clip().string()),
                   {"size change",
                    av::error_text(AVERROR_INPUT_CHANGED),
                    {},
                    {banner, "Video: 64x48, 25/1 fps, ~0 frames, codec: h264",
                     "progress: begin pass 1 of 0 frames"},
                    true,
                    5});
}

// Decodes `path` with FFmpeg directly, converts each frame to GRAY8 with
// swscale (bilinear, 32-byte aligned buffer) and feeds a fresh engine in the
// order the decoder delivers frames.
std::unique_ptr<dravel::DravelAnalyser> reference_engine(const std::string& path,
                                                         std::uint16_t block_size,
                                                         dravel::InterlaceMode interlace_mode)
{
    const test::QuietFfmpegLog quiet;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    // avformat_open_input frees the context itself when it fails, so the handle takes ownership
    // only after success.
    const av::InputFormatPtr format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return nullptr;
    const AVStream& stream = *format->streams[video];
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    const av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;

    const int w = decoder->width;
    const int h = decoder->height;
    const av::SwsContextPtr scaler(sws_getContext(w, h, decoder->pix_fmt, w, h, AV_PIX_FMT_GRAY8,
                                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
    const av::FramePtr grey = av::make_frame();
    grey->format = AV_PIX_FMT_GRAY8;
    grey->width = w;
    grey->height = h;
    // av_frame_get_buffer reads format, width and height from the frame, so they must be set
    // before this call.
    if (!scaler || av_frame_get_buffer(grey.get(), 32) < 0)
        return nullptr;
    // With 32-byte alignment a width of 70 gets rows of 96 bytes and 150 gets 160. A width of 64
    // would get 64 and fail here, so new clips need a width that is not a multiple of 32.
    EXPECT_GT(grey->linesize[0], w) << "the clip must make the stride differ from the width";

    auto engine = std::make_unique<dravel::DravelAnalyser>(
        static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), block_size,
        static_cast<std::uint32_t>(stream.avg_frame_rate.num),
        static_cast<std::uint32_t>(stream.avg_frame_rate.den), interlace_mode);

    const av::FramePtr decoded = av::make_frame();
    const av::PacketPtr packet = av::make_packet();
    // Takes frames until the decoder returns a negative code, which covers both "needs more input"
    // and "end of stream". The engine is given the stride as well as the size, because each row
    // carries padding after its w pixels.
    const auto take_frames = [&] {
        while (avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
            sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, h, grey->data,
                      grey->linesize);
            const auto stride = static_cast<std::size_t>(grey->linesize[0]);
            engine->process_frame(grey->data[0], stride * static_cast<std::size_t>(h), stride);
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            // The decoder was emptied after the previous packet, so it has no pending output that
            // could make it refuse this one.
            EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
            take_frames();
        }
        // Releases packets of the other streams too, before av_read_frame fills the same packet
        // again.
        av_packet_unref(packet.get());
    }
    // A null packet starts draining. Without it the frames still held in the decoder would be lost
    // and the engine would end up with fewer maps.
    avcodec_send_packet(decoder.get(), nullptr);
    take_frames();
    // Smoothing works on the finished maps, so it has to wait until the drained frames are in.
    if (interlace_mode == dravel::InterlaceMode::v3_temporal) {
        engine->apply_temporal_smoothing();
    }
    return engine;
}

TEST(AnalysisPassMaps, equal_the_maps_of_an_independent_decode_bit_for_bit)
{
    struct Case {
        std::string clip;
        std::uint16_t block_size;
        dravel::InterlaceMode interlace_mode;
    };
    // The pass keeps its maps in a file; the reference engine keeps them in
    // memory. Every interlaced variant must come out the same both ways,
    // v3's smoothing (rewritten in the file) included.
    const Case cases[] = {
        {test::h264_clip(70, 46, 8).string(), 8, dravel::InterlaceMode::off},
        {test::odd_size_444_clip().string(), 4, dravel::InterlaceMode::off},
        // Long enough for a threaded decoder to hold frames back until the
        // end of the stream; the audio packets are read and passed over.
        {test::h264_clip_with_audio(150, 120, 30).string(), 8, dravel::InterlaceMode::off},
        {test::h264_clip_with_audio(150, 120, 30).string(), 4, dravel::InterlaceMode::v2_spatial},
        {test::h264_clip_with_audio(150, 120, 30).string(), 8, dravel::InterlaceMode::v3_temporal},
        {test::h264_clip_with_audio(150, 120, 30).string(), 4, dravel::InterlaceMode::v4_decay},
    };
    for (const auto& c : cases) {
        const auto run = run_pass(c.clip, c.block_size, c.interlace_mode);
        ASSERT_TRUE(run->result.ok()) << c.clip << ": " << run->result.error().message();
        const auto reference = reference_engine(c.clip, c.block_size, c.interlace_mode);
        ASSERT_TRUE(reference) << c.clip;

        const std::vector<float> values = all_values(*run->result->maps);
        const std::span<const float> maps = values;
        const auto expected = reference->maps();
        // Two empty sets would compare equal and prove nothing.
        ASSERT_GT(expected.size(), 0u) << c.clip;
        ASSERT_EQ(maps.size(), expected.size()) << c.clip;
        EXPECT_EQ(std::memcmp(maps.data(), expected.data(), maps.size_bytes()), 0) << c.clip;
        // Moving content: the maps are not trivially all zero.
        EXPECT_GT(run->result->stats.d_max, 0.0f) << c.clip;
    }
}

}  // namespace
}  // namespace vantor::pipeline
