// A conversion run in segments against the same conversion run whole: the
// sidecar bit for bit, every frame once with the whole run's timestamps, the
// audio copied packet for packet, scene-change key frames where the whole run
// has them and a key frame at every segment start; the steps' resume and
// refusal rules; a damaged piece fails the join and leaves no output.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "pipeline/files/whole_file.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "pipeline/run/driver.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/segment_steps.hpp"
#include "pipeline/segments/segmented_run.hpp"
#include "support/media_fixtures.hpp"
#include "support/media_probe.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// What the comparisons need from one file, read without decoding. The video contributes its times
// only, since its bytes may differ between a whole and a split run, while the audio is kept with
// its payloads.
struct Packets {
    std::vector<std::int64_t> video_pts;  // sorted
    std::vector<std::vector<std::uint8_t>> audio;
    std::vector<std::int64_t> audio_pts;
    bool video_dts_increasing = true;
};

// Reads the file packet by packet through libavformat and sorts the packets by stream type;
// packets of other types are passed over.
Packets packets_of(const std::filesystem::path& path)
{
    Packets out;
    AVFormatContext* raw = nullptr;
    // On failure libavformat frees the context itself, so there is nothing to close. The result is
    // then empty, with video_dts_increasing still true.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(raw, nullptr);
    AVPacket* packet = av_packet_alloc();
    std::int64_t last_dts = AV_NOPTS_VALUE;
    while (av_read_frame(raw, packet) >= 0) {
        const AVMediaType type = raw->streams[packet->stream_index]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO) {
            out.video_pts.push_back(packet->pts);
            // The first packet has no predecessor to compare with. Equal times count as a failure
            // too: 0, 512, 512 clears the flag, and once cleared it stays so.
            if (last_dts != AV_NOPTS_VALUE && packet->dts <= last_dts)
                out.video_dts_increasing = false;
            last_dts = packet->dts;
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            // The payload is copied because the unref below gives up the packet's data before the
            // next read.
            out.audio.emplace_back(packet->data, packet->data + packet->size);
            out.audio_pts.push_back(packet->pts);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&raw);
    // Packets come in decoding order, which differs from display order when there are B-frames:
    // times read as 0, 3, 1, 2 become 0, 1, 2, 3. Sorted, the lists compare by which frames are
    // present and not by how each encode ordered them.
    std::sort(out.video_pts.begin(), out.video_pts.end());
    return out;
}

// Leaves the sidecar's path unset; the tests find the sidecar beside the output, under the same
// name with the extension .dravel.
ConvertSettings settings_for(const std::filesystem::path& input,
                             const std::filesystem::path& output, const char* encoder)
{
    ConvertSettings s;
    s.input = input.string();
    s.output = output.string();
    s.encoder_name = encoder;
    s.crf = std::string(encoder) == "libx264" ? 23 : 35;
    s.encoder_threads = 1;
    s.epsilon = 2.0f;
    s.kmax = 300;
    return s;
}

// The stream-buffer iterators take the bytes as they are, with no whitespace skipped. A file that
// cannot be opened gives an empty vector.
std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Converts the clip whole and in segments, then compares the two outputs by sidecar, packets and
// decoded frames. The video bytes are not compared, as each segment is encoded on its own.
TEST(SegmentedConversion, gives_every_frame_the_audio_and_the_key_frames_of_a_whole_run)
{
    const test::QuietFfmpegLog quiet;
    const auto clip = test::keyed_cut_clip_with_audio();
    struct Case {
        const char* what;
        const char* encoder;
        const char* extension;
        std::uint32_t jobs;
        std::uint32_t segments;
        bool temporal;
    };
    const Case cases[] = {
        {"x264 in MP4, 3 segments on 2 threads", "libx264", "mp4", 2, 3, false},
        {"x264 in Matroska, 4 segments one at a time, temporal", "libx264", "mkv", 1, 4, true},
        {"AV1 in MP4, 2 segments on 2 threads", "libaom-av1", "mp4", 2, 2, false},
        // libaom hands its parameter sets on its first packet, which Matroska needs.
        {"AV1 in Matroska, 2 segments one at a time", "libaom-av1", "mkv", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir dir;
        ConvertSettings whole =
            settings_for(clip, dir / fmt::format("whole.{}", c.extension), c.encoder);
        whole.temporal = c.temporal;
        // Copied once the encoder and temporal settings are in place, so only the paths differ
        // between the two runs.
        ConvertSettings split = whole;
        split.output = (dir / fmt::format("split.{}", c.extension)).string();
        // Puts the work folder inside this test's own directory, where the loop at the end can
        // look for anything left of it.
        split.temp_dir = dir.path().string();
        test::NoProgress progress;
        ASSERT_TRUE(run(whole, progress).ok());
        const Status segmented = run_segmented(SegmentedRunRequest{.settings = split,
                                                                   .jobs = c.jobs,
                                                                   .segments = c.segments,
                                                                   .program_version = "test"},
                                               progress);
        ASSERT_TRUE(segmented.ok()) << segmented.error().message();

        EXPECT_EQ(bytes_of(dir / "split.dravel"), bytes_of(dir / "whole.dravel"));
        const Packets a = packets_of(whole.output);
        const Packets b = packets_of(split.output);
        // The sorted lists must be equal, so a frame lost, doubled or shifted at a seam shows up
        // here.
        EXPECT_EQ(b.video_pts, a.video_pts);
        // Each segment's encode has its own decoding order, so a seam is where the joined times
        // could step back or repeat.
        EXPECT_TRUE(b.video_dts_increasing);
        EXPECT_EQ(b.audio, a.audio);
        EXPECT_EQ(b.audio_pts, a.audio_pts);

        const test::MediaInfo whole_info = test::probe_media(whole.output);
        const test::MediaInfo split_info = test::probe_media(split.output);
        EXPECT_EQ(split_info.decoded_frames, whole_info.decoded_frames);
        // A set, because the test is one of inclusion: the split run may have more key frames than
        // the whole run, one at each segment start, but must not lack any. Whole-run keys at 0 and
        // 40 are satisfied by split keys at 0, 25 and 40.
        const std::set<std::uint64_t> split_keys(split_info.key_frame_indices.begin(),
                                                 split_info.key_frame_indices.end());
        for (std::uint64_t key : whole_info.key_frame_indices)
            EXPECT_TRUE(split_keys.count(key))
                << "the whole run's key frame " << key << " is missing";
        // The work folder is gone with the run.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("vantor-segments-", 0),
                      std::string::npos)
                << entry.path();
    }
}

// One segment has no seam: every run-wide input of the guide (the maps, d_max,
// the mean d that --balanced scales by, the temporal factors) must reach the
// segment's encoder as a whole run hands them, so the bytes are the same.
TEST(SegmentedConversion, one_segment_writes_the_bytes_of_a_whole_run_with_every_mapping)
{
    const test::QuietFfmpegLog quiet;
    const auto clip = test::keyed_cut_clip_with_audio();
    struct Case {
        const char* what;
        bool balanced;
        bool temporal;
    };
    // Each option is switched on alone, so a failing case points to the one input that did not
    // reach the segment's encoder.
    const Case cases[] = {
        {"default mapping", false, false},
        {"balanced", true, false},
        {"temporal", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir dir;
        ConvertSettings whole = settings_for(clip, dir / "whole.mp4", "libx264");
        whole.balanced = c.balanced;
        whole.temporal = c.temporal;
        ConvertSettings split = whole;
        split.output = (dir / "split.mp4").string();
        // Unlike the packet comparison above, the check below covers the whole file, so container
        // headers, indexes and timestamps must match as well as the encoded frames.
        split.temp_dir = dir.path().string();
        test::NoProgress progress;
        ASSERT_TRUE(run(whole, progress).ok());
        const Status segmented = run_segmented(
            SegmentedRunRequest{
                .settings = split, .jobs = 1, .segments = 1, .program_version = "test"},
            progress);
        ASSERT_TRUE(segmented.ok()) << segmented.error().message();
        EXPECT_EQ(bytes_of(dir / "split.mp4"), bytes_of(dir / "whole.mp4"));
        EXPECT_EQ(bytes_of(dir / "split.dravel"), bytes_of(dir / "whole.dravel"));
    }
}

// One work folder is taken through all the steps, and each block relies on the state the ones
// before it left. The order matters: the damage needs finished pieces, and the changed input comes
// last because the plan can no longer be loaded after it.
TEST(SegmentedConversion,
     steps_resume_refuse_a_changed_input_or_version_and_a_damaged_piece_writes_nothing)
{
    const test::QuietFfmpegLog quiet;
    const test::TempDir dir;
    const auto input = dir / "input.mp4";
    // A copy, because the end of the test appends to the input and the clip itself is shared with
    // other tests.
    std::filesystem::copy_file(test::keyed_cut_clip_with_audio(), input);
    const ConvertSettings settings = settings_for(input, dir / "out.mp4", "libx264");
    const WorkDir work((dir / "work").string());
    auto made = make_plan(work, PlanRequest{.program_version = "1.0",
                                            .arguments = {},
                                            .directory = dir.path().string(),
                                            .settings = settings,
                                            .segments_wanted = 3});
    ASSERT_TRUE(made.ok()) << made.error().message();
    // A reference into made, which therefore has to live as long as plan is used.
    const Plan& plan = made->plan;
    ASSERT_EQ(plan.segment_count(), 3u);
    test::NoProgress progress;
    const auto ignore = [](const std::string&) {};

    // Steps out of order fail naming what is missing.
    auto early = encode_step(work, plan, settings, 1, progress);
    // Nothing has been analysed or reduced yet, and the message has to name the reduce as the step
    // to run first.
    ASSERT_FALSE(early.ok());
    EXPECT_NE(early.error().message().find("reduce"), std::string::npos) << early.error().message();
    ASSERT_TRUE(analyse_step(work, plan, settings, 0, progress).ok());
    // Only segment 0 has been analysed, so segment 1 is the first one missing.
    auto partial = reduce_step(work, plan, settings, ignore);
    ASSERT_FALSE(partial.ok());
    // The first letter is left out so that the match holds whether or not the message capitalises
    // the word.
    EXPECT_NE(partial.error().message().find("egment 1"), std::string::npos)
        << partial.error().message();

    for (std::uint32_t i = 0; i < 3; ++i) {
        auto again = analyse_step(work, plan, settings, i, progress);
        ASSERT_TRUE(again.ok()) << again.error().message();
        // Segment 0 was analysed above and must be recognised as finished. The failed reduce in
        // between must not have undone it, nor marked the other two as done.
        EXPECT_EQ(again.value(), i == 0 ? StepOutcome::already_done : StepOutcome::done);
    }
    ASSERT_TRUE(reduce_step(work, plan, settings, ignore).ok());
    // The second call finds the result of the first and reports that, which is what lets an
    // interrupted run be repeated from the start.
    EXPECT_EQ(reduce_step(work, plan, settings, ignore).value(), StepOutcome::already_done);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(encode_step(work, plan, settings, i, progress).ok());
    EXPECT_EQ(encode_step(work, plan, settings, 2, progress).value(), StepOutcome::already_done);

    // One changed byte in a piece's video: the join fails naming the file
    // and writes no output.
    {
        // Opened for reading as well as writing: with out alone the file would be emptied, and the
        // test would then be about a missing video instead of one changed byte.
        std::fstream video(work.segment_video(1), std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites the byte at offset 20 in place, so the file keeps its length. The stream is
        // closed at the end of the block, which puts the change on disk before the join reads it.
        video.seekp(20);
        video.put('\x5a');
    }
    auto damaged = join_step(work, plan, settings);
    ASSERT_FALSE(damaged.ok());
    EXPECT_NE(damaged.error().message().find("segment-0001.video is damaged"), std::string::npos)
        << damaged.error().message();
    EXPECT_FALSE(std::filesystem::exists(settings.output));
    // The intermediate joined file is checked too, since a partial one left in the work folder
    // could be taken for a finished join.
    EXPECT_FALSE(file_exists(work.joined()));

    // Another version of the program, then a changed input, are refused.
    auto other_version = load_plan(work, "2.0");
    ASSERT_FALSE(other_version.ok());
    // The message has to give both versions: 1.0 from the plan request above and 2.0 from this
    // call.
    EXPECT_NE(other_version.error().message().find("made by vantor-segment 1.0, this is 2.0"),
              std::string::npos)
        << other_version.error().message();
    // The matching version still loads, so the refusal below can only come from the changed input.
    ASSERT_TRUE(load_plan(work, "1.0").ok());
    // The temporary stream is destroyed at the end of this statement, so the four added bytes are
    // written before load_plan looks at the input.
    std::ofstream(input, std::ios::app) << "more";
    auto changed = load_plan(work, "1.0");
    ASSERT_FALSE(changed.ok());
    EXPECT_NE(changed.error().message().find("The input has changed"), std::string::npos)
        << changed.error().message();
}

}  // namespace
}  // namespace vantor::pipeline
