// Pass 2 decodes and copies packets as it reads them. Reading the whole input
// first (as a list held in memory) must give the same file: the decoder and
// the muxer see the same packets in the same order, only at other moments.
// The file replaces an existing one of its name only once it is complete.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "pipeline/input/packet_reader.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/encoding_pass.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_probe.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// Reads every packet (and every read result) of the input on the first call
// and replays them afterwards, ending with AVERROR_EOF.
class ReadAllFirst {
public:
    // Only stores a reference, so the input must outlive every copy of this source; no packet is
    // read before the first call.
    explicit ReadAllFirst(AVFormatContext& input) : state_(std::make_shared<State>(input)) {}

    // Fills the list on the first call, then hands out one entry per call. Once the list is used
    // up, every further call returns AVERROR_EOF.
    int operator()(AVPacket& packet)
    {
        State& s = *state_;
        if (!s.read) {
            s.read = true;
            for (;;) {
                av::PacketPtr next = av::make_packet();
                const int ret = av_read_frame(&s.input, next.get());
                if (ret == AVERROR_EOF)
                    break;
                // The return code is kept with its packet, so a failed read is replayed at the
                // same position in the sequence.
                s.results.emplace_back(ret, std::move(next));
            }
        }
        if (s.next == s.results.size())
            return AVERROR_EOF;
        auto& [ret, stored] = s.results[s.next++];
        // Moves the data out and leaves the stored packet blank. Each entry can therefore be
        // replayed once, which is enough because next never goes back.
        av_packet_move_ref(&packet, stored.get());
        return ret;
    }

    // Counts stored read results of all streams; it is 0 until the first call and constant
    // afterwards.
    std::size_t packets_read() const { return state_->results.size(); }

private:
    // Everything that changes between calls lives here, so copies of the source share one list and
    // one position.
    struct State {
        explicit State(AVFormatContext& in) : input(in) {}
        AVFormatContext& input;
        bool read = false;
        std::vector<std::pair<int, av::PacketPtr>> results;
        std::size_t next = 0;
    };
    std::shared_ptr<State> state_;  // shared: std::function copies the source
};

// What one run of pass 2 left behind. output holds the bytes of the written file, and stays empty
// if the pass failed.
struct Pass2Run {
    Status status;
    std::string output;
    std::vector<std::string> lines;
    std::uint64_t advanced = 0;
};

// Everything pass 2 takes over from pass 1. analyse fills only the analysis; strength and temporal
// factors keep their defaults until a test sets them.
struct Pass1 {
    AnalysisResult analysis;
    qp::StrengthSettings strength;
    std::vector<float> temporal_factors;
};

// Runs pass 2 into settings.output. source is a factory: the pass hands it the opened input and
// gets back the function that delivers packets, which lets a test change how or when they are
// read.
Pass2Run encode(const ConvertSettings& settings, const Pass1& pass1, const PacketSourceOf& source)
{
    test::RecordingProgress progress;
    const test::QuietFfmpegLog quiet;
    testing::internal::CaptureStderr();
    // Built anew on each call, so a test can alter the strength or the statistics in pass1 between
    // two encodes without analysing again.
    const RunFacts facts{
        .geometry = geometry_of(*pass1.analysis.engine),
        .stats = pass1.analysis.stats,
        .strength = pass1.strength,
        .first_frame_hdr_side_data = pass1.analysis.first_frame_hdr_side_data,
    };
    Status status = run_encoding_pass(
        EncodingInputs{
            .settings = settings,
            .run = facts,
            .frames_seen = pass1.analysis.engine->frames_seen(),
            .maps = *pass1.analysis.maps,
            .temporal_factors = pass1.temporal_factors,
        },
        progress, source);
    // Fetching the text also ends the capture, on failure as well, so the next encode can start
    // its own.
    Pass2Run run{std::move(status),
                 {},
                 test::split_lines(testing::internal::GetCapturedStderr()),
                 progress.advanced};
    // After a failure the path may still hold an older file, whose bytes must not be taken for
    // this run's output.
    if (run.status.ok())
        run.output = test::read_file(settings.output);
    return run;
}

// Runs pass 1 quietly. It returns a value, where the ASSERT macros cannot be used, so a failure is
// thrown and GoogleTest reports it as a failed test.
Pass1 analyse(const ConvertSettings& settings)
{
    test::RecordingProgress progress;
    const test::QuietFfmpegLog quiet;
    testing::internal::CaptureStderr();
    auto analysed = run_analysis_pass(settings, progress);
    // The text is dropped; the call is needed to end the capture before encode starts another.
    testing::internal::GetCapturedStderr();
    if (!analysed)
        throw std::runtime_error(analysed.error().message());
    Pass1 pass1;
    pass1.analysis = std::move(analysed).value();
    return pass1;
}

// A pass that fails after the header and the first frames are written keeps
// the previous file of the output's name as it was; a pass that completes
// replaces it. Neither leaves anything else in the folder.
TEST(EncodingPass, the_output_replaces_an_existing_file_only_when_complete)
{
    const test::TempDir dir;
    ConvertSettings settings;
    settings.input = test::h264_clip_with_audio(64, 48, 8).string();
    settings.encoder_name = "libx264";
    const Pass1 pass1 = analyse(settings);
    settings.output = (dir / "film.mp4").string();
    const std::string previous = "the previous conversion";
    test::write_file(settings.output, previous);

    std::uint32_t good_reads = 0;
    const Pass2Run failed =
        encode(settings, pass1, [&good_reads](AVFormatContext& input) -> PacketSource {
            // input names the pass's own context, so the inner function can keep using it after
            // the factory has returned. good_reads lives in the test and can be checked after the
            // pass is gone.
            return [&input, &good_reads](AVPacket& packet) {
                // Six packets get through and the seventh read reports an I/O error, so the
                // failure comes in the middle of the file and not at its start.
                if (good_reads == 6)
                    return AVERROR(EIO);
                ++good_reads;
                return av_read_frame(&input, &packet);
            };
        });
    ASSERT_FALSE(failed.status.ok());
    EXPECT_EQ(good_reads, 6u);
    EXPECT_GT(failed.advanced, 0u) << "frames were encoded before the failure";
    EXPECT_EQ(test::read_file(settings.output), previous);
    // An exact list of names: a leftover partial file would show up as a second entry.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"film.mp4"});

    // The same analysis serves again, so the failed run must not have used up the maps.
    const Pass2Run done = encode(settings, pass1, demuxer_packets);
    ASSERT_TRUE(done.status.ok()) << done.status.error().message();
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"film.mp4"});
    EXPECT_EQ(test::probe_media(settings.output).decoded_frames, 8u);
}

TEST(EncodingPass, output_and_console_do_not_depend_on_when_packets_are_read)
{
    struct Case {
        const char* name;
        std::string clip;
        std::string encoder;
        std::uint32_t crf;
        // Above 0 the pass forces key frames itself; at 0 it forces none.
        float epsilon;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {"x264 with audio, key frames by scene change",
         test::h264_clip_with_audio(160, 120, 30).string(), "libx264", 23, 2.0f, 30},
        {"AV1 with audio", test::h264_clip_with_audio(64, 48, 8).string(), "libaom-av1", 35, 0.0f,
         8},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        ConvertSettings settings;
        settings.input = c.clip;
        settings.encoder_name = c.encoder;
        settings.crf = c.crf;
        settings.epsilon = c.epsilon;

        Pass1 pass1;
        {
            // The block limits the log silencer and the progress recorder to pass 1; encode sets
            // up its own.
            test::RecordingProgress progress;
            const test::QuietFfmpegLog quiet;
            testing::internal::CaptureStderr();
            auto analysed = run_analysis_pass(settings, progress);
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(analysed.ok()) << c.name << ": " << analysed.error().message();
            pass1.analysis = std::move(analysed).value();
        }
        // Adaptive strength and temporal factors make every frame's offsets differ.
        pass1.strength = {
            .strength = 0.3f, .adaptive_range = 0.5f, .adaptive = true, .temporal = true};
        // Derived from the maps and the mean of this very clip, so it has to be worked out again
        // for each case.
        pass1.temporal_factors =
            qp::temporal_factors(*pass1.analysis.maps, pass1.analysis.stats.mean_d);

        settings.output = (dir / "streamed.mp4").string();
        const Pass2Run streamed = encode(settings, pass1, demuxer_packets);
        std::size_t listed_packets = 0;
        settings.output = (dir / "listed.mp4").string();
        const Pass2Run listed =
            encode(settings, pass1, [&](AVFormatContext& input) -> PacketSource {
                // Created inside the factory because the input context exists only once the pass
                // has opened it.
                ReadAllFirst source(input);
                return [source, &listed_packets](AVPacket& packet) mutable {
                    const int ret = source(packet);
                    // Copied out at each call, since the source belongs to the pass and cannot be
                    // asked once the pass has ended.
                    listed_packets = source.packets_read();
                    return ret;
                };
            });

        ASSERT_TRUE(streamed.status.ok()) << c.name << ": " << streamed.status.error().message();
        ASSERT_TRUE(listed.status.ok()) << c.name << ": " << listed.status.error().message();
        // The clip has one video packet per frame, so a count above the number of frames shows
        // that audio went through the list too.
        EXPECT_GT(listed_packets, c.frames) << c.name << ": video and audio were read";
        EXPECT_EQ(streamed.advanced, c.frames) << c.name;
        EXPECT_EQ(listed.advanced, c.frames) << c.name;
        // The two runs write to different file names, so this holds only while the console text
        // names neither the output file nor anything else that varies between runs, such as a
        // duration.
        EXPECT_EQ(streamed.lines, listed.lines) << c.name;
        ASSERT_FALSE(streamed.output.empty()) << c.name;
        // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not the contents
        // of two binary files.
        EXPECT_TRUE(streamed.output == listed.output) << c.name << ": the files differ";

        const test::MediaInfo info = test::probe_media(dir / "streamed.mp4");
        ASSERT_EQ(info.streams.size(), 2u) << c.name;
        EXPECT_EQ(info.streams[1].media_type, "audio") << c.name;
        EXPECT_GT(info.streams[1].packets, 0u) << c.name;
        EXPECT_EQ(info.decoded_frames, c.frames) << c.name;
    }
}

// libx264 records its settings in the stream ("aq=MODE:STRENGTH"): --balanced
// weakens its adaptive quantisation, every other mapping leaves x264's own.
TEST(EncodingPass, only_the_balanced_mapping_changes_x264s_aq_strength)
{
    const test::TempDir dir;
    ConvertSettings settings;
    settings.input = test::h264_clip_with_audio(160, 120, 12).string();
    settings.encoder_name = "libx264";
    settings.crf = 23;
    Pass1 pass1 = analyse(settings);
    const struct {
        const char* name;
        qp::StrengthSettings strength;
        const char* aq;
    } cases[] = {
        {"designed", {.strength = 0.15f}, "aq=1:1.00"},
        {"adaptive and temporal",
         {.strength = 0.3f, .adaptive = true, .temporal = true},
         "aq=1:1.00"},
        {"balanced", {.strength = qp::balanced_default_strength, .balanced = true}, "aq=1:0.60"},
    };
    for (const auto& c : cases) {
        // Only the strength changes between cases, so any difference in the recorded settings
        // comes from the mapping.
        pass1.strength = c.strength;
        // Each case replaces the file of the one before; run.output is read right after the encode
        // and so belongs to this case.
        settings.output = (dir / "out.mp4").string();
        const Pass2Run run = encode(settings, pass1, demuxer_packets);
        ASSERT_TRUE(run.status.ok()) << c.name << ": " << run.status.error().message();
        // The settings are plain text within binary data. std::string keeps its length, so zero
        // bytes do not end the search early.
        EXPECT_NE(run.output.find(c.aq), std::string::npos) << c.name;
    }
}

// The balanced offsets keep as much of their strength as the run's mean d
// allows: a run that changed everywhere as much as at its peak gets none and
// writes what the same mapping at strength 0 writes.
TEST(EncodingPass, a_run_that_changes_everywhere_gets_no_balanced_offsets)
{
    const test::TempDir dir;
    ConvertSettings settings;
    settings.input = test::h264_clip_with_audio(160, 120, 12).string();
    settings.encoder_name = "libx264";
    settings.crf = 23;
    Pass1 pass1 = analyse(settings);
    // The test sets the mean to 0 and then to d_max. With a peak of 0 these would be the same run
    // and the comparison would mean nothing.
    ASSERT_GT(pass1.analysis.stats.d_max, 0.0f);
    // Encodes with a chosen strength and a made-up mean while d_max stays as measured. It changes
    // the shared pass1, so each call sets both values. A failed encode returns an empty string.
    const auto encode_at = [&](float strength, float mean_d, const char* name) {
        pass1.strength = {.strength = strength, .balanced = true};
        pass1.analysis.stats.mean_d = mean_d;
        settings.output = (dir / name).string();
        const Pass2Run run = encode(settings, pass1, demuxer_packets);
        EXPECT_TRUE(run.status.ok()) << name << ": " << run.status.error().message();
        return run.output;
    };
    const float d_max = pass1.analysis.stats.d_max;
    const std::string zero = encode_at(0.0f, 0.0f, "zero.mp4");
    // Without this check, two failed encodes would both be empty and pass as equal in the busy
    // comparison.
    ASSERT_FALSE(zero.empty());
    // Together the two checks cover both ends: a mean of 0 must change the file, and a mean equal
    // to the peak must match strength 0 byte for byte.
    EXPECT_TRUE(encode_at(qp::balanced_default_strength, 0.0f, "calm.mp4") != zero)
        << "a calm run gets its offsets";
    EXPECT_TRUE(encode_at(qp::balanced_default_strength, d_max, "busy.mp4") == zero)
        << "a busy run gets none";
}

}  // namespace
}  // namespace vantor::pipeline
