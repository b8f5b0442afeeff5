// What a conversion keeps of its input's streams, read back with the ffprobe
// command as a user would: picture size after decoding, the copied streams'
// dispositions and tags, the video's tags, the creation time, the notice that
// names the streams left out; and the refusal, before any work, of streams the
// output container cannot hold.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/pass1_test_support.hpp"
#include "support/ffprobe_fields.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::test {
namespace {

using Fields = ProbeFields;

// Returns ffprobe's flat keys and values, evened out so that files in different containers can be
// compared field by field. Only the entries requested here take part in the comparisons; a stream
// property outside this list can change without a test noticing.
Fields probe_fields(const std::filesystem::path& file)
{
    const Fields listed = ffprobe_flat(
        file, {"-show_entries",
               "format_tags=creation_time:stream=index,codec_type,codec_name,width,height:"
               "stream_disposition=default,forced,hearing_impaired,comment:"
               "stream_tags=language,title,handler_name"});
    Fields fields;
    for (const auto& [listed_key, value] : listed) {
        // The listed key is copied because it may be rewritten: from ".tags." onwards it is put in
        // lower case, while the stream number and field path before it stay as they are.
        std::string key = listed_key;
        // Matroska keeps tags it has no element for under their upper-case
        // names (HANDLER_NAME): the same tag.
        if (const auto tags = key.find(".tags."); tags != std::string::npos)
            std::transform(key.begin() + static_cast<std::ptrdiff_t>(tags), key.end(),
                           key.begin() + static_cast<std::ptrdiff_t>(tags),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // "und" (undetermined) is how MP4 says what Matroska says by omitting the language.
        if (key.size() > 14 && key.compare(key.size() - 14, 14, ".tags.language") == 0 &&
            value == "und")
            continue;
        // A language of "und" never gets here, so it compares equal to a language that is absent.
        // The 14 in the test above is the length of ".tags.language".
        fields[key] = value;
    }
    return fields;
}

// The fields of one stream, keyed without the "streams.stream.N." prefix.
Fields stream_fields(const Fields& all, int index)
{
    // The dot at the end matters: without it, the prefix for stream 1 would also match stream 10.
    // A stream's own "index" field is dropped because its position may differ between input and
    // output. For a stream that does not exist the result is empty, which the fidelity test uses
    // to prove that no further stream was written.
    const std::string prefix = fmt::format("streams.stream.{}.", index);
    Fields fields;
    for (const auto& [key, value] : all)
        if (key.rfind(prefix, 0) == 0 && key != prefix + "index")
            fields[key.substr(prefix.size())] = value;
    return fields;
}

// Takes the map by value, so the caller's fields stay whole. Naming a key that is not present does
// no harm, which lets one list serve both sides of a comparison.
Fields without(Fields fields, const std::vector<std::string>& keys)
{
    for (const auto& key : keys)
        fields.erase(key);
    return fields;
}

// Turns fields into text with one line per field, so a failed EXPECT_EQ shows the values of both
// streams and not just that they differ.
std::string joined(const Fields& fields)
{
    std::string text;
    for (const auto& [key, value] : fields)
        text += fmt::format("  {}={}\n", key, value);
    return text;
}

// The first decoded video frame's size, as "WxH".
std::string decoded_size(const std::filesystem::path& file)
{
    // Asks for frame fields rather than stream fields, so the size is that of a picture the
    // decoder has really delivered. The read interval stops after the first packet, which keeps
    // this quick even on a long file.
    const ProcessResult r = run_process(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                    "-show_entries", "frame=width,height", "-of", "flat", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::regex size(R"(frames\.frame\.0\.width=(\d+)\nframes\.frame\.0\.height=(\d+))");
    std::smatch match;
    // The text returned here cannot be taken for a size, and it carries ffprobe's output into the
    // message of the failing comparison.
    if (!std::regex_search(r.out, match, size))
        return "no frame: " + r.out;
    return fmt::format("{}x{}", match[1].str(), match[2].str());
}

// Average PSNR of the output's frames against the source's, from the ffmpeg
// command's psnr filter (which refuses pictures of different sizes).
std::optional<double> psnr_db(const std::filesystem::path& output,
                              const std::filesystem::path& source)
{
    // The filter logs its average to stderr at ffmpeg's normal log level. The command therefore
    // hides only the banner and progress, and must not be quieted with "-v error", or there would
    // be nothing to match. The null muxer discards the compared frames.
    const ProcessResult r =
        run_process("ffmpeg", {"-hide_banner", "-nostats", "-i", output.string(), "-i",
                               source.string(), "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
    std::smatch match;
    static const std::regex average(R"(PSNR .* average:([0-9.]+|inf))");
    // Empty means that no comparison took place, either because ffmpeg failed, as it does for
    // unequal sizes, or because no average was logged.
    if (r.exit_code != 0 || !std::regex_search(r.err, match, average))
        return std::nullopt;
    // Identical pictures are reported as "inf"; a huge finite number stands in for it, so that a
    // caller's "greater than" check passes.
    return match[1] == "inf" ? 1e9 : std::stod(match[1]);
}

// Gives the subtitle input as a URI, so no separate file has to be written. Callers put "-f srt"
// in front of it, which names the format outright.
std::string data_uri_srt()
{
    // Two cues; ffmpeg reads them through its data: protocol.
    return "data:text/plain;base64,"
           "MQowMDowMDowMCwwMDAgLS0+IDAwOjAwOjAwLDUwMApIZWxsbwoKMgowMDowMDowMCw1MDAgLS0+IDAw"
           "OjAwOjAxLDAwMApXb3JsZAo=";
}

// Written into the fixtures as a tag. The tests compare the output's value with the input's, both
// as ffprobe reports them, and not with this constant.
constexpr const char* kCreationTime = "2024-05-01T10:20:30.000000Z";
// A 64x48 picture at 25 frames per second, shifted a little further on each frame, so that
// successive frames differ.
constexpr const char* kMoving = "testsrc2=size=64x48:rate=25,scroll=h=0.01:v=0.02";

// Two videos, two AAC tracks (the second one default), two subtitle tracks.
std::filesystem::path multi_stream_mp4()
{
    // The order of the -map options fixes the stream numbers that the case table relies on: videos
    // 0 and 1, audio 2 and 3, subtitles 4 and 5. Making the second audio track the default reveals
    // a conversion that just marks the first track of each kind. The generated sources have no end
    // of their own, so -frames:v and -t limit the file to one second.
    return media_fixture("fidelity_multi_2v_2aac_2sub.mp4",
                         {"-f",
                          "lavfi",
                          "-i",
                          kMoving,
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=32x24:rate=25",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=48000",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=660:sample_rate=48000",
                          "-f",
                          "srt",
                          "-i",
                          data_uri_srt(),
                          "-f",
                          "srt",
                          "-i",
                          data_uri_srt(),
                          "-map",
                          "0:v",
                          "-map",
                          "1:v",
                          "-map",
                          "2:a",
                          "-map",
                          "3:a",
                          "-map",
                          "4:s",
                          "-map",
                          "5:s",
                          "-frames:v",
                          "25",
                          "-t",
                          "1",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:a",
                          "aac",
                          "-ac",
                          "2",
                          "-c:s",
                          "mov_text",
                          "-metadata",
                          fmt::format("creation_time={}", kCreationTime),
                          "-metadata:s:v:0",
                          "language=eng",
                          "-metadata:s:a:0",
                          "language=eng",
                          "-metadata:s:a:1",
                          "language=fra",
                          "-metadata:s:a:1",
                          "handler_name=Commentaire",
                          "-metadata:s:s:0",
                          "language=eng",
                          "-metadata:s:s:1",
                          "language=deu",
                          "-disposition:a:0",
                          "0",
                          "-disposition:a:1",
                          "default",
                          "-disposition:v:1",
                          "0"});
}

// H.264 with PCM audio in MOV, languages and a title on the audio.
std::filesystem::path pcm_mov()
{
    // Without -map, ffmpeg picks one video and one audio stream, so the audio is stream 1. The
    // title is set on the audio alone; one that strayed to the video would show up in the
    // comparison.
    return media_fixture("fidelity_h264_pcm.mov", {"-f",
                                                   "lavfi",
                                                   "-i",
                                                   kMoving,
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:sample_rate=48000",
                                                   "-frames:v",
                                                   "25",
                                                   "-t",
                                                   "1",
                                                   "-c:v",
                                                   "libx264",
                                                   "-preset",
                                                   "veryfast",
                                                   "-pix_fmt",
                                                   "yuv420p",
                                                   "-c:a",
                                                   "pcm_s16le",
                                                   "-metadata",
                                                   fmt::format("creation_time={}", kCreationTime),
                                                   "-metadata:s:v:0",
                                                   "language=spa",
                                                   "-metadata:s:a:0",
                                                   "language=spa",
                                                   "-metadata:s:a:0",
                                                   "title=Directo"});
}

// Matroska with PCM audio (a forced, titled second track is the default), an
// SRT subtitle and a VP9 video.
std::filesystem::path pcm_srt_mkv()
{
    // Stream numbers follow the -map options: video 0, audio 1 and 2, subtitle 3. The second audio
    // track combines three dispositions, all of which probe_fields reads, so losing a single one
    // of them fails the comparison.
    return media_fixture("fidelity_vp9_2pcm_srt.mkv",
                         {"-f",
                          "lavfi",
                          "-i",
                          kMoving,
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=48000",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=550:sample_rate=48000",
                          "-f",
                          "srt",
                          "-i",
                          data_uri_srt(),
                          "-map",
                          "0:v",
                          "-map",
                          "1:a",
                          "-map",
                          "2:a",
                          "-map",
                          "3:s",
                          "-frames:v",
                          "25",
                          "-t",
                          "1",
                          "-c:v",
                          "libvpx-vp9",
                          "-deadline",
                          "realtime",
                          "-cpu-used",
                          "8",
                          "-c:a",
                          "pcm_s16le",
                          "-c:s",
                          "srt",
                          "-metadata",
                          fmt::format("creation_time={}", kCreationTime),
                          "-metadata:s:v:0",
                          "language=ita",
                          "-metadata:s:v:0",
                          "title=Camera",
                          "-metadata:s:a:0",
                          "language=ita",
                          "-metadata:s:a:1",
                          "language=eng",
                          "-metadata:s:a:1",
                          "title=Narration",
                          "-metadata:s:s:0",
                          "language=ita",
                          "-disposition:a:0",
                          "0",
                          "-disposition:a:1",
                          "default+forced+hearing_impaired"});
}

// An odd picture size, VP9 in WebM.
std::filesystem::path odd_vp9_webm()
{
    // Both sides are odd, so neither divides evenly for 4:2:0 chroma: 161x121 needs chroma planes
    // of 81x61. The test expects the ten frames made here to come out again.
    return media_fixture("fidelity_vp9_161x121.webm",
                         {"-f", "lavfi", "-i", "testsrc=size=161x121:rate=25", "-frames:v", "10",
                          "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                          "-pix_fmt", "yuv420p"});
}

// A timecode (data) track beside the video, in MOV.
std::filesystem::path timecode_mov()
{
    // The -timecode option alone makes the MOV muxer add the data track; there is no input or
    // mapping for it.
    return media_fixture("fidelity_h264_tmcd_jpn.mov",
                         {"-f", "lavfi", "-i", kMoving, "-frames:v", "10", "-c:v", "libx264",
                          "-preset", "veryfast", "-pix_fmt", "yuv420p", "-timecode", "01:00:00:00",
                          "-metadata", fmt::format("creation_time={}", kCreationTime),
                          "-metadata:s:v:0", "language=jpn"});
}

// One conversion and what must survive it. Stream numbers refer to the input file, since the
// output's numbers follow from them: the video comes first and the carried streams after it, in
// the order listed.
struct FidelityCase {
    // Also becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and must be unique.
    const char* name;
    // A pointer to the function rather than a path, so that a fixture is requested when its case
    // runs and not while the table is being set up at program start.
    std::filesystem::path (*input)();
    const char* output_extension;
    std::vector<std::string> options;
    // The input stream that output stream 0 is compared with.
    int input_video_index;
    std::vector<int> input_carried_indices;  // carried, in output order from index 1
    std::vector<std::string> may_differ;     // fields of carried streams a conversion changes
    std::string notice;                      // the "Not carried over" line, or "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FidelityCase. Without it, failures would print the struct as raw bytes.
void PrintTo(const FidelityCase& c, std::ostream* out) { *out << c.name; }

// Needs no members; it only ties the parameter type to TEST_P.
class StreamFidelity : public testing::TestWithParam<FidelityCase> {};

// Converts the fixture through the command line, then checks input against output in turn: number
// of streams, video, carried streams, creation time and the notice on stderr.
TEST_P(StreamFidelity, output_keeps_sizes_dispositions_tags_and_creation_time)
{
    const FidelityCase& c = GetParam();
    const std::filesystem::path input = c.input();
    TempDir dir;
    const auto output = dir / fmt::format("out.{}", c.output_extension);
    std::vector<std::string> args{input.string(), "-o", output.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = run_cli(args);
    ASSERT_TRUE(r.exited) << r.err;
    // Fatal, because everything below reads the output file.
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const Fields in = probe_fields(input);
    const Fields out = probe_fields(output);
    // Output streams are numbered from 0, so with n carried streams the last one is n. For the
    // case carrying {2, 3}, streams 0 to 2 are expected and stream 3 must have no fields.
    ASSERT_EQ(stream_fields(out, static_cast<int>(c.input_carried_indices.size()) + 1).size(), 0u)
        << "only the video and the carried streams are written";

    // The video: same size, language and title; codec and handler are the new encoder's.
    EXPECT_EQ(joined(without(stream_fields(out, 0), {"codec_name", "tags.handler_name"})),
              joined(without(stream_fields(in, c.input_video_index),
                             {"codec_name", "tags.handler_name"})));
    // The fields above hold the size declared for the stream; this one decodes a frame from each
    // file, so a size that is right only in the header does not pass.
    EXPECT_EQ(decoded_size(output), decoded_size(input));

    // Carried streams: every field as it was, in input order.
    for (std::size_t i = 0; i < c.input_carried_indices.size(); ++i)
        EXPECT_EQ(joined(without(stream_fields(out, static_cast<int>(i) + 1), c.may_differ)),
                  joined(without(stream_fields(in, c.input_carried_indices[i]), c.may_differ)))
            << "input stream #" << c.input_carried_indices[i];

    // Fatal for two reasons: at() below would throw on a missing key, and a fixture without the
    // tag would leave nothing to preserve.
    ASSERT_TRUE(in.count("format.tags.creation_time")) << "the fixture sets a creation time";
    // A missing tag in the output becomes an empty string, so it is reported as a mismatch and
    // does not end the test with an exception.
    EXPECT_EQ(out.count("format.tags.creation_time") ? out.at("format.tags.creation_time") : "",
              in.at("format.tags.creation_time"));

    // The notice names every stream left out, once, before Pass 2 begins.
    const std::vector<std::string> lines = split_lines(r.err);
    const auto notice = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Not carried over: ", 0) == 0;
    });
    const auto pass2 = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("=== Pass 2", 0) == 0;
    });
    // An empty notice in the table is a demand of its own: no such line may appear when every
    // stream is carried.
    if (c.notice.empty()) {
        EXPECT_EQ(notice, lines.end()) << r.err;
    } else {
        // Must be fatal, since the next line dereferences the iterator and it may not be the end.
        ASSERT_NE(notice, lines.end()) << r.err;
        EXPECT_EQ(*notice, c.notice);
        // Both iterators point into the same vector, so the smaller one is the line printed
        // earlier.
        EXPECT_LT(notice, pass2);
        // Counts by the shorter prefix, without the colon, so a second notice in a slightly
        // different form is caught as well.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Not carried over", 0) == 0; }),
            1);
    }
}

// In the last case, input streams 2 and 3 become output streams 1 and 2, and the dropped streams
// 1, 4 and 5 appear in the notice in input order, each with the option that excluded it. The AV1
// case leaves codec_name out of the comparison for all carried streams, because the subtitles
// change codec there.
const FidelityCase kFidelityCases[] = {
    {"multi_stream_mp4_to_mp4", &multi_stream_mp4, "mp4", {}, 0, {1, 2, 3, 4, 5}, {}, ""},
    // mov_text becomes SubRip in Matroska.
    {"multi_stream_mp4_to_mkv_av1",
     &multi_stream_mp4,
     "mkv",
     {"--codec", "av1"},
     0,
     {1, 2, 3, 4, 5},
     {"codec_name"},
     ""},
    {"pcm_mov_to_mov", &pcm_mov, "mov", {}, 0, {1}, {}, ""},
    {"pcm_srt_mkv_to_mkv", &pcm_srt_mkv, "mkv", {}, 0, {1, 2, 3}, {}, ""},
    {"multi_stream_mp4_without_subtitles_and_extra_video",
     &multi_stream_mp4,
     "mp4",
     {"--no-subtitles", "--no-extra-video"},
     0,
     {2, 3},
     {},
     "Not carried over: #1 video (h264 32x24): left out by --no-extra-video; "
     "#4 subtitle (mov_text, eng): left out by --no-subtitles; "
     "#5 subtitle (mov_text, deu): left out by --no-subtitles"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StreamFidelity, testing::ValuesIn(kFidelityCases),
                         [](const testing::TestParamInfo<FidelityCase>& kind) {
                             // Names each test after its case instead of a running number, so a
                             // single one can be picked with a test filter.
                             return std::string(kind.param.name);
                         });

// A timecode track only holds the start timecode, which FFmpeg shows as the
// video's "timecode" tag: the output video takes the tag, from which MP4 and
// MOV get a timecode track again and Matroska keeps a tag.
TEST(Timecode, reaches_mp4_mov_and_matroska_outputs_without_a_notice)
{
    const std::filesystem::path input = timecode_mov();
    for (const char* extension : {"mp4", "mov", "mkv"}) {
        TempDir dir;
        const auto output = dir / fmt::format("out.{}", extension);
        const ProcessResult r = run_cli({input.string(), "-o", output.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("Not carried over"), std::string::npos) << r.err;
        // Queries ffprobe directly because probe_fields requests neither the codec tag nor the
        // timecode. The map is not const, as operator[] is used on it below and adds an empty
        // value for a missing key.
        Fields out = ffprobe_flat(
            output, {"-show_entries", "stream=codec_type,codec_tag_string:stream_tags"});
        // These keys have not been put in lower case, so the upper-case name that Matroska uses is
        // tried second.
        const std::string tag = out.count("streams.stream.0.tags.timecode")
                                    ? out["streams.stream.0.tags.timecode"]
                                    : out["streams.stream.0.tags.TIMECODE"];
        EXPECT_EQ(tag, "01:00:00:00") << extension;
        // Matroska has no second stream here, so the lookup yields an empty string; in MP4 and
        // MOV, stream 1 must be the timecode track.
        EXPECT_EQ(out["streams.stream.1.codec_tag_string"],
                  std::string(extension) == "mkv" ? "" : "tmcd")
            << extension;
    }
}

// libx264 cannot code an odd-sized 4:2:0 picture (nor crop one back to it),
// so such a picture is coded in 4:4:4; libaom-av1 takes odd sizes as they are.
TEST(OddSizes, convert_and_decode_to_the_source_size_close_to_the_source)
{
    const std::filesystem::path input = odd_vp9_webm();
    struct Codec {
        std::vector<std::string> options;
        const char* pix_fmt;
    };
    // The empty option list takes the default encoder. The pixel format is part of the expectation
    // because it shows how the odd size was handled: 4:4:4 has no halved chroma planes to round.
    const Codec codecs[] = {{{}, "yuv444p"}, {{"--codec", "av1"}, "yuv420p"}};
    for (const Codec& codec : codecs) {
        TempDir dir;
        const auto output = dir / "out.mp4";
        std::vector<std::string> args{input.string(), "-o", output.string()};
        args.insert(args.end(), codec.options.begin(), codec.options.end());
        const ProcessResult r = run_cli(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("Encoded 10 frames"), std::string::npos) << r.err;
        // Compared with the literal size, so the check does not depend on how the source itself
        // decodes.
        EXPECT_EQ(decoded_size(output), "161x121");
        // The csv option p=0 leaves out the section name, so the output is just the format and a
        // line end.
        const ProcessResult format =
            run_process("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=pix_fmt", "-of", "csv=p=0", output.string()});
        EXPECT_EQ(format.out, std::string(codec.pix_fmt) + "\n");
        const std::optional<double> psnr = psnr_db(output, input);
        // Fatal, because reading an empty optional on the next line would be undefined behaviour.
        ASSERT_TRUE(psnr.has_value()) << "the psnr filter compares equal sizes only";
        EXPECT_GT(*psnr, 35.0) << fmt::format("{}", fmt::join(codec.options, " "));
    }
}

// One minute of video with PCM audio: far too long for Pass 1 to finish
// before the check would be noticed.
std::filesystem::path long_pcm_mov()
{
    // 60 seconds at 25 frames per second are 1500 frames to analyse, yet the tiny picture, the low
    // sample rate and the fastest preset keep the fixture cheap to make.
    return media_fixture("fidelity_long_h264_pcm_60s.mov",
                         {"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=8000", "-t", "60", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
}

TEST(ContainerCheck, refuses_pcm_in_mp4_before_any_work_and_writes_nothing)
{
    const std::filesystem::path input = long_pcm_mov();
    TempDir dir;
    const auto output = dir / "out.mp4";
    const ProcessResult r = run_cli({input.string(), "-o", output.string()});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    // Matching stderr in full is what shows that the refusal comes first: a progress or heading
    // line printed before the error would break the equality.
    EXPECT_EQ(r.err,
              "Error: The mp4 container cannot hold #1 audio (pcm_s16le)\n"
              "\n"
              "Caused by:\n"
              "    Use an output name ending in .mkv or .mov instead\n");
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dravel"));
    // Wider than the two checks above, which name the likely leftovers: no file under any other
    // name, such as a temporary one, may remain either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// H.264 with one audio track of the given encoder, in Matroska.
std::filesystem::path h264_with_audio_mkv(const std::string& audio_encoder)
{
    // The encoder's name goes into the file name, so that fixtures with different audio do not
    // share one file. At 25 frames per second, ten frames last 0.4 seconds, the length given to
    // the audio.
    return media_fixture(fmt::format("fidelity_h264_{}.mkv", audio_encoder),
                         {"-f",        "lavfi",   "-i",      kMoving,
                          "-f",        "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000",
                          "-frames:v", "10",      "-t",      "0.4",
                          "-c:v",      "libx264", "-preset", "veryfast",
                          "-pix_fmt",  "yuv420p", "-c:a",    audio_encoder,
                          "-ac",       "2"});
}

TEST(ContainerCheck, refuses_unknown_names_and_streams_the_muxer_refuses_and_writes_nothing)
{
    // The message is a format string: "{}" is replaced by the output path, which is known only
    // once the temporary directory exists. Messages without a placeholder ignore that argument.
    struct Case {
        std::filesystem::path input;
        std::string output_name;
        std::string message;
        std::string cause;
    };
    // The suggested endings vary with the streams as well as the container. The Opus case is
    // offered only .mkv and .mp4, since .mov has just refused it, while H.264 with AAC may go into
    // any of the three.
    const Case cases[] = {
        {h264_clip_with_audio(64, 48, 5), "out.notacontainer", "Cannot create output: {}",
         "No container is known for this file name; use an output name ending in .mp4, .mkv or "
         ".mov"},
        // WebM takes AV1 and Opus/Vorbis only.
        {h264_clip_with_audio(64, 48, 5), "out.webm",
         "The webm container cannot hold #0 video (h264 64x48), #1 audio (aac)",
         "Use an output name ending in .mkv, .mov or .mp4 instead"},
        // MOV lists Opus among its codecs but refuses it when set up.
        {h264_with_audio_mkv("libopus"), "out.mov", "The mov container cannot hold #1 audio (opus)",
         "Use an output name ending in .mkv or .mp4 instead"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto output = dir / c.output_name;
        const ProcessResult r = run_cli({c.input.string(), "-o", output.string()});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // fmt::runtime is needed because the message comes from the table, and fmt otherwise
        // checks format strings at compile time.
        EXPECT_EQ(r.err,
                  fmt::format("Error: {}\n\nCaused by:\n    {}\n",
                              fmt::format(fmt::runtime(c.message), output.string()), c.cause));
        // Finding out what a muxer accepts must not leave an output file behind, not even an empty
        // one.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.output_name;
    }
}

// MOV does not list Vorbis, yet stores it (under a WAVE tag): the check goes
// by what the muxer does, not by its list alone.
TEST(ContainerCheck, lets_through_a_stream_the_muxer_takes_beyond_its_codec_list)
{
    TempDir dir;
    const auto output = dir / "out.mov";
    const ProcessResult r =
        run_cli({h264_with_audio_mkv("libvorbis").string(), "-o", output.string()});
    // Fatal, so that a refused conversion is reported with its error text and not as a missing
    // codec further down.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Fields out = probe_fields(output);
    // Stream 0 is the video, so the audio is stream 1. Its codec must still be Vorbis, which rules
    // out a pass obtained by converting the track to something MOV does list.
    EXPECT_EQ(out.count("streams.stream.1.codec_name") ? out.at("streams.stream.1.codec_name") : "",
              "vorbis");
}

}  // namespace
}  // namespace vantor::test
