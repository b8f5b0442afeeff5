/*
 * Opens generated clips with open_video_input and checks what comes back: the stream facts, the
 * error texts, the packets and the decoded frames. A successful open yields one object holding the
 * format context, the opened decoder and the stream's numbers. Tests that go further wrap the
 * format context in demuxer_packets, let for_each_packet filter by stream index, and in one case
 * feed the packets to send_packet and collect frames with receive_frame. Reading moves the format
 * context forward, so a second pass over a clip needs a second open.
 */
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include "av/av_error.hpp"
#include "pipeline/input/decoder_steps.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

using test::media_fixture;

// Audio first, video second, so the video stream is not stream 0.
std::string audio_then_video_clip()
{
    // The order of the -map options sets the stream order: 1:a comes first and becomes stream 0,
    // 0:v becomes stream 1. At 25 frames/s the 10 video frames fill exactly the 0.4 s limit.
    return media_fixture(
               "pass1_audio_then_video.mkv",
               {"-f",        "lavfi",   "-i",       "testsrc2=size=64x48:rate=25",
                "-f",        "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000",
                "-map",      "1:a",     "-map",     "0:v",
                "-frames:v", "10",      "-t",       "0.4",
                "-c:v",      "libx264", "-preset",  "veryfast",
                "-bf",       "2",       "-pix_fmt", "yuv420p",
                "-c:a",      "aac"})
        .string();
}

// GoogleTest builds a new fixture for each test, so every test gets its own directory and log
// guard. The members are constructed before SetUp runs, so FFmpeg's log is already silent when
// init_ffmpeg is called. The log level is global to the process, and the guard's destructor puts
// the old one back.
class VideoInputTest : public testing::Test {
protected:
    void SetUp() override { init_ffmpeg(); }
    test::QuietFfmpegLog quiet_;
    test::TempDir dir_;
};

TEST_F(VideoInputTest, failures_name_the_step_and_keep_ffmpegs_text_as_cause)
{
    // The .mp4 name does not help this file: its content is plain text, which FFmpeg rejects as
    // invalid data.
    const std::string text_file = (dir_ / "notes.mp4").string();
    test::write_file(text_file, "This is a shopping list, not a video.\n");
    const std::string missing = (dir_ / "missing.mp4").string();
    const std::string audio_only = test::audio_only_clip().string();
    // The expected causes are built with av::error_text instead of being spelled out, so the test
    // does not depend on FFmpeg's wording.
    const std::string invalid = av::error_text(AVERROR_INVALIDDATA);
    const std::string no_file = av::error_text(AVERROR(ENOENT));

    struct Case {
        std::string path;
        std::string message;
        // Empty for the audio-only clip: it opens without an FFmpeg error, and the lack of a video
        // stream is the whole message.
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {text_file, "Cannot open: " + text_file, {invalid}},
        {missing, "Cannot open: " + missing, {no_file}},
        {audio_only, "No video stream found", {}},
    };
    for (const auto& c : cases) {
        // The thread choice must not change how a failure is reported, so each path is tried with
        // both settings.
        for (const DecoderThreads threads :
             {DecoderThreads::ffmpeg_default, DecoderThreads::automatic}) {
            auto input = open_video_input(c.path, threads);
            // Has to be an ASSERT, because error() is read next and that needs a failed result.
            ASSERT_FALSE(input.ok()) << c.path;
            EXPECT_EQ(input.error().message(), c.message) << c.path;
            EXPECT_EQ(input.error().causes(), c.causes) << c.path;
        }
    }
}

TEST_F(VideoInputTest, facts_come_from_the_decoder_stream_and_container)
{
    auto input = open_video_input(test::h264_clip(64, 48, 10).string());
    ASSERT_TRUE(input.ok()) << input.error().message();
    EXPECT_EQ(input->stream_index, 0);
    ASSERT_TRUE(input->decoder);
    EXPECT_TRUE(avcodec_is_open(input->decoder.get()));
    EXPECT_EQ(input->width, 64u);
    EXPECT_EQ(input->height, 48u);
    EXPECT_EQ(input->pixel_format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(input->frame_rate_num, 25u);
    EXPECT_EQ(input->frame_rate_den, 1u);
    // Only the sign is checked: the container picks the time base, and the exact fraction is no
    // concern of this test.
    EXPECT_GT(input->time_base.num, 0);
    EXPECT_GT(input->time_base.den, 0);
    // Durations are in microseconds: 10 / 25 = 0.4 s = 400,000.
    EXPECT_EQ(input->duration, 400'000);  // 10 frames at 25 fps
    EXPECT_EQ(input->decoder_name, "h264");
    EXPECT_EQ(input->estimated_frames, 10u);
    EXPECT_EQ(video_line(*input), "Video: 64x48, 25/1 fps, ~10 frames, codec: h264\n");
}

TEST_F(VideoInputTest,
       the_rate_and_the_estimate_survive_a_wrong_header_rate_and_a_longer_audio_track)
{
    // Neither the rate nor the estimate believes the header: 1000 frames/s
    // would say ~1000 frames. From the timestamps of only 30 frames FFmpeg
    // reads 60/1, of 90 frames 30/1.
    for (const auto& [frames, timestamp_fps] : {std::pair{30, 60u}, std::pair{90, 30u}}) {
        auto matroska =
            open_video_input(test::matroska_announcing_1000_fps(dir_.path(), frames).string());
        ASSERT_TRUE(matroska.ok()) << matroska.error().message();
        EXPECT_EQ(matroska->frame_rate_num, timestamp_fps) << frames;
        EXPECT_EQ(matroska->frame_rate_den, 1u) << frames;
        // A range, because the timestamp rate may be twice the real one. The 30-frame clip lasts
        // about a second, so 60/1 gives about 60, the upper bound; the 90-frame clip lasts about
        // three, so 30/1 gives about 90. The announced 1000 frames/s would land far outside both
        // ranges.
        EXPECT_GE(matroska->estimated_frames, static_cast<std::uint64_t>(frames));
        EXPECT_LE(matroska->estimated_frames, static_cast<std::uint64_t>(2 * frames));
    }

    // MP4 states the frame count; the container's duration is the audio's 2 s.
    const auto long_audio =
        media_fixture("pass1_10_frames_with_2s_audio.mp4",
                      {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4", "-f",
                       "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                       "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    auto mp4 = open_video_input(long_audio.string());
    ASSERT_TRUE(mp4.ok()) << mp4.error().message();
    // A lower bound is enough to show that the audio sets the duration; the video alone would give
    // 400,000.
    EXPECT_GE(mp4->duration, 1'900'000);
    // Rate times duration would give about 25 * 2 = 50, so 10 can only come from the stated count.
    EXPECT_EQ(mp4->estimated_frames, 10u);
}

TEST_F(VideoInputTest, an_elementary_stream_has_no_duration_and_no_estimate)
{
    auto input = open_video_input(test::raw_h264_clip(64, 48, 5).string());
    ASSERT_TRUE(input.ok()) << input.error().message();
    // AV_NOPTS_VALUE is a large negative number, so it must be recognised as "unknown" before any
    // arithmetic uses it.
    EXPECT_EQ(input->duration, AV_NOPTS_VALUE);
    // 0 means that no estimate is possible, not that the stream is empty: the clip has 5 frames.
    EXPECT_EQ(input->estimated_frames, 0u);
}

TEST_F(VideoInputTest, the_video_stream_is_found_behind_an_audio_stream)
{
    auto input = open_video_input(audio_then_video_clip());
    ASSERT_TRUE(input.ok()) << input.error().message();
    EXPECT_EQ(input->stream_index, 1);
    // The decoder must belong to the stream that was found, not to stream 0.
    EXPECT_EQ(input->decoder->codec_type, AVMEDIA_TYPE_VIDEO);
}

TEST_F(VideoInputTest, the_demuxer_hands_on_what_is_asked_for_in_file_order)
{
    auto input = open_video_input(audio_then_video_clip());
    ASSERT_TRUE(input.ok()) << input.error().message();
    const int video = input->stream_index;

    std::size_t video_packets = 0;
    std::size_t audio_packets = 0;
    // Starting at -1 lets a packet at offset 0 pass, while a packet whose position FFmpeg does not
    // know (also -1) fails.
    std::int64_t last_position = -1;
    const Status everything = for_each_packet(
        demuxer_packets(*input->format_context), [](int) { return true; },
        [&](const AVPacket& packet) {
            (packet.stream_index == video ? video_packets : audio_packets) += 1;
            EXPECT_GT(packet.size, 0);
            EXPECT_NE(packet.data, nullptr);
            // pos is the byte offset in the file. It is compared across both streams together, so
            // regrouping the packets by stream would fail here.
            EXPECT_GT(packet.pos, last_position);
            last_position = packet.pos;
            return success();
        });
    ASSERT_TRUE(everything.ok()) << everything.error().message();
    EXPECT_EQ(video_packets, 10u);
    EXPECT_GT(audio_packets, 0u);

    // A second reader from the start is given only the video packets.
    auto reopened = open_video_input(audio_then_video_clip());
    ASSERT_TRUE(reopened.ok());
    // Keeps the index of each packet handed over, so that a stray audio packet shows up as well as
    // a missing video packet.
    std::vector<int> streams;
    const Status video_only = for_each_packet(
        demuxer_packets(*reopened->format_context), [video](int stream) { return stream == video; },
        [&](const AVPacket& packet) {
            streams.push_back(packet.stream_index);
            return success();
        });
    ASSERT_TRUE(video_only.ok());
    // Ten copies of the video index: this checks the number of packets and their stream at once.
    EXPECT_EQ(streams, std::vector<int>(10, video));
}

TEST_F(VideoInputTest, frames_held_back_by_the_decoder_come_out_after_the_end_of_stream)
{
    auto input = open_video_input(test::h264_clip(64, 48, 10).string());
    ASSERT_TRUE(input.ok()) << input.error().message();
    const int video = input->stream_index;
    // A reference into input, which owns the decoder and must outlive every use below.
    AVCodecContext& decoder = *input->decoder;
    const av::FramePtr frame = av::make_frame();
    // Keeps the first video packet alive beyond its callback, for the late send at the end.
    const av::PacketPtr first = av::make_packet();

    EXPECT_FALSE(receive_frame(decoder, *frame));  // nothing sent yet
    int before_end = 0;
    const Status sent = for_each_packet(
        demuxer_packets(*input->format_context), [video](int stream) { return stream == video; },
        [&](const AVPacket& packet) -> Status {
            // buf is null until the first av_packet_ref succeeds, so later packets skip the copy
            // and the first one stays.
            if (first->buf == nullptr && av_packet_ref(first.get(), &packet) < 0)
                return Error("cannot keep the first packet");
            VANTOR_TRY(send_packet(decoder, packet));
            // Takes every frame that is ready before the next packet goes in, because an FFmpeg
            // decoder may refuse input while output is waiting.
            while (receive_frame(decoder, *frame))
                ++before_end;
            return success();
        });
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    // Tells the decoder that no more packets will come, which makes it release the frames it still
    // holds.
    ASSERT_TRUE(send_end_of_stream(decoder).ok());
    int after_end = 0;
    while (receive_frame(decoder, *frame))
        ++after_end;

    // How the frames split between the two counts is up to the decoder; only the sum is fixed.
    EXPECT_EQ(before_end + after_end, 10);
    // Without a held-back frame the test would not exercise the draining at all.
    EXPECT_GT(after_end, 0);
    // A drained decoder takes no more packets: the error is FFmpeg's alone.
    const Status late = send_packet(decoder, *first);
    // This same packet was accepted earlier, so the refusal is due to the decoder's state and not
    // to the data.
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message(), av::error_text(AVERROR_EOF));
    EXPECT_TRUE(late.error().causes().empty());
}

TEST_F(VideoInputTest, only_a_pass_that_asks_gets_more_than_one_decoder_thread)
{
    const std::string clip = test::h264_clip(64, 48, 10).string();
    auto by_default = open_video_input(clip);
    ASSERT_TRUE(by_default.ok()) << by_default.error().message();
    // One thread is the default when the caller names no setting.
    EXPECT_EQ(by_default->decoder->thread_count, 1);

    auto automatic = open_video_input(clip, DecoderThreads::automatic);
    ASSERT_TRUE(automatic.ok()) << automatic.error().message();
    // FFmpeg picks the count when the decoder opens: one more than the CPUs,
    // with a single thread left on a one-CPU machine.
    if (av_cpu_count() > 1) {
        // The exact count depends on the machine, so the test only asks for more than one.
        EXPECT_GT(automatic->decoder->thread_count, 1);
    } else {
        EXPECT_EQ(automatic->decoder->thread_count, 1);
    }
}

}  // namespace
}  // namespace vantor::pipeline
