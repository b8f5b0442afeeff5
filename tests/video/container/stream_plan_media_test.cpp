// What becomes of each input stream in an output of each container, decided
// on small clips: copied where the container takes it, text subtitles
// converted to a text format it takes, bitmap subtitles and further video
// refused where it cannot hold them, cover art, attachments and data named
// where it has no place for them, and what the user leaves out left out.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "support/media_fixtures.hpp"
#include "support/stream_fixtures.hpp"
#include "video/container/stream_plan.hpp"

namespace vantor::video {
namespace {

constexpr const char* kCue = "1\n00:00:00,100 --> 00:00:00,400\nHello\n\n";

std::vector<std::string> with_video(std::vector<std::string> inputs, std::vector<std::string> rest)
{
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.5"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"})
        args.emplace_back(a);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// Video, SRT, DVB, DVD, a font, a cover, PCM audio.
std::filesystem::path many_kinds_mkv()
{
    const std::string srt = test::text_fixture("plan_cue.srt", kCue).string();
    const std::string cover =
        test::media_fixture("plan_cover.png",
                            {"-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1"})
            .string();
    return test::media_fixture(
        "plan_many_kinds.mkv",
        with_video({"-i",   srt,
                    "-i",   test::bitmap_subtitle_track("dvbsub").string(),
                    "-i",   test::bitmap_subtitle_track("dvdsub").string(),
                    "-f",   "lavfi",
                    "-i",   "sine=sample_rate=8000:duration=0.5",
                    "-map", "0:v",
                    "-map", "1",
                    "-map", "2",
                    "-map", "3",
                    "-map", "4"},
                   {"-c:s:0", "srt", "-c:s:1", "copy", "-c:s:2", "copy", "-c:a", "pcm_s16le",
                    "-attach", test::stand_in_font("plan_font.ttf").string(), "-metadata:s:t:0",
                    "mimetype=application/x-truetype-font", "-attach", cover, "-metadata:s:t:1",
                    "mimetype=image/png"}));
}

// Video, a second video, mov_text, a data track and a timecode, in MOV; the
// ffmpeg command writes a timecode track for each video.
std::filesystem::path phone_mov()
{
    return test::media_fixture(
        "plan_phone.mov",
        with_video({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25:duration=0.5", "-i",
                    test::text_fixture("plan_cue.srt", kCue).string(), "-i",
                    test::data_track().string(), "-map", "0:v", "-map", "1:v", "-map", "2", "-map",
                    "3"},
                   {"-c:s", "mov_text", "-c:d", "copy", "-timecode", "00:00:10:00"}));
}

// Video and a DVB subtitle in MPEG-TS, whose demuxer tags each stream with
// its TS stream type instead of a codec tag of its own.
std::filesystem::path dvb_ts()
{
    return test::media_fixture("plan_dvb.ts",
                               with_video({"-i", test::bitmap_subtitle_track("dvbsub").string(),
                                           "-map", "0:v", "-map", "1"},
                                          {"-c:s", "copy"}));
}

std::vector<Carriage> planned(const std::filesystem::path& clip, const char* muxer,
                              const CarriageChoices& choices = {})
{
    AVFormatContext* raw = nullptr;
    EXPECT_EQ(avformat_open_input(&raw, clip.string().c_str(), nullptr, nullptr), 0) << clip;
    const av::InputFormatPtr input(raw);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
    EXPECT_NE(format, nullptr) << muxer;
    const StreamPlan plan = plan_streams(*input, video, *format, choices);
    std::vector<Carriage> carriages;
    for (const StreamCarriage& s : plan.streams)
        carriages.push_back(s.carriage);
    return carriages;
}

TEST(StreamPlan, each_stream_is_copied_converted_stored_or_named_as_the_container_allows)
{
    using enum Carriage;
    const auto mkv = many_kinds_mkv();
    const auto mov = phone_mov();
    const auto ts = dvb_ts();
    struct Case {
        std::filesystem::path clip;
        const char* muxer;
        CarriageChoices choices;
        std::vector<Carriage> expected;
    };
    const Case cases[] = {
        // srt, dvb, dvd, pcm, font, cover
        {mkv, "matroska", {}, {copy, copy, copy, copy, attachment, cover_attachment}},
        {mkv, "mp4", {}, {convert_subtitle, refused, copy, refused, cannot_hold, cover_art}},
        {mkv, "mov", {}, {convert_subtitle, refused, refused, copy, cannot_hold, cannot_hold}},
        {mkv,
         "mp4",
         {.subtitles = false},
         {left_out, left_out, left_out, refused, cannot_hold, cover_art}},
        // second video, mov_text, bin_data, tmcd, tmcd
        {mov, "mov", {}, {copy, copy, copy, video_timecode, video_timecode}},
        {mov, "mp4", {}, {copy, copy, copy, video_timecode, video_timecode}},
        {mov,
         "matroska",
         {},
         {copy, convert_subtitle, cannot_hold, video_timecode, video_timecode}},
        {mov, "webm", {}, {refused, convert_subtitle, cannot_hold, video_timecode, video_timecode}},
        {mov,
         "mp4",
         {.data = false, .extra_video = false},
         {left_out, copy, left_out, left_out, left_out}},
        // MOV writes any codec under any tag it is given, so a DVB track under
        // its TS stream type would be written, and read back as nothing.
        {ts, "mov", {}, {refused}},
        {ts, "mp4", {}, {refused}},
        {ts, "matroska", {}, {copy}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planned(c.clip, c.muxer, c.choices), c.expected)
            << c.clip.filename() << " into " << c.muxer;
}

TEST(StreamPlan, a_text_subtitle_becomes_the_first_text_format_the_container_takes)
{
    const auto clip = many_kinds_mkv();
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, clip.string().c_str(), nullptr, nullptr), 0);
    const av::InputFormatPtr input(raw);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const std::pair<const char*, AVCodecID> cases[] = {
        {"mp4", AV_CODEC_ID_MOV_TEXT}, {"mov", AV_CODEC_ID_MOV_TEXT}, {"webm", AV_CODEC_ID_WEBVTT}};
    for (const auto& [muxer, codec] : cases) {
        const StreamPlan plan =
            plan_streams(*input, 0, *av_guess_format(muxer, nullptr, nullptr), {});
        ASSERT_EQ(plan.streams.at(0).carriage, Carriage::convert_subtitle) << muxer;
        EXPECT_EQ(plan.streams.at(0).output_codec, codec) << muxer;
    }
}

}  // namespace
}  // namespace vantor::video
