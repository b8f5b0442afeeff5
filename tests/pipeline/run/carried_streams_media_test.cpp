// What a conversion carries besides the video and the audio, read back as a
// user would with the ffprobe and ffmpeg commands: subtitles (copied, or
// converted with their cue texts and times), their languages, titles and
// flags; chapters and container tags in both directions between Matroska and
// MP4; attachments and cover art; further video and data streams; the
// refusal of a bitmap subtitle MP4 cannot hold, before any work; and each
// option that leaves a kind of stream out.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "support/ffprobe_fields.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/stream_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantor::test {
namespace {

// The times are off the 40 ms frame grid, so rounding to frames would show. The literal is split
// after \xaf because the following "c" is a hex digit and would be taken into the escape.
constexpr const char* kCues =
    "1\n00:00:00,120 --> 00:00:00,480\nHello\n\n"
    "2\n00:00:00,733 --> 00:00:01,234\n<i>World</i> line\nsecond line\n\n"
    "3\n00:00:01,500 --> 00:00:01,999\n\xc3\x9a"
    "ltimo \xe2\x80\x94 \xc3\xbcn\xc3\xaf"
    "code\n\n";

// Times are in milliseconds, and each chapter starts where the one before ends, beginning at 0.
// That is the layout MP4 can keep, unlike the one in gapped_chapters_mkv().
constexpr const char* kChapters =
    ";FFMETADATA1\n"
    "title=A film\nartist=Someone\ncomment=Kept with care\ndate=2024\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=733\ntitle=Opening\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=733\nEND=1400\ntitle=Middle\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1400\nEND=2000\ntitle=\xc3\x89nd\n";

// Two seconds at 25 frames per second, so 50 frames. The cues and chapters of the fixtures all end
// within this length.
std::vector<std::string> video_input()
{
    return {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2"};
}

std::vector<std::string> h264_args()
{
    return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
}

// Keeps the parts in the order given, which matters to the ffmpeg command: input options and -i
// come first, then the maps and codec options that apply to the output file.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::filesystem::path cues_srt() { return text_fixture("carried_cues.srt", kCues); }

// H.264 with two SubRip tracks: English (default, titled) and French
// (forced, for the hard of hearing, titled), labelled "fre" as Matroska
// writers label it.
std::filesystem::path two_language_mkv()
{
    // The same cues are opened twice, as inputs 1 and 2, so the tracks differ in tags and flags
    // but not in text. With the video mapped first they become streams 1 and 2, while s:s:0 and
    // s:s:1 count subtitles from 0.
    const std::string srt = cues_srt().string();
    return media_fixture(
        "carried_two_languages_fre.mkv",
        joined({video_input(),
                {"-i", srt, "-i", srt, "-map", "0:v", "-map", "1", "-map", "2"},
                h264_args(),
                {"-c:s", "srt", "-metadata:s:s:0", "language=eng", "-metadata:s:s:0",
                 "title=English", "-metadata:s:s:1", "language=fre", "-metadata:s:s:1",
                 "title=Fran\xc3\xa7"
                 "ais",
                 "-disposition:s:0", "default", "-disposition:s:1", "forced+hearing_impaired"}}));
}

// H.264 with a mov_text track in MP4, as phones write subtitles.
std::filesystem::path mov_text_mp4()
{
    // No -map is given: ffmpeg's default selection takes the one video and the one subtitle, which
    // become streams 0 and 1.
    return media_fixture("carried_mov_text.mp4",
                         joined({video_input(),
                                 {"-i", cues_srt().string()},
                                 h264_args(),
                                 {"-c:s", "mov_text", "-metadata:s:s:0", "language=spa"}}));
}

// H.264 in Matroska with three chapters and container tags.
std::filesystem::path chapters_mkv()
{
    // The metadata file is input 1 and has no streams to map. Its tags and chapters are taken over
    // by -map_metadata and -map_chapters, and the picture comes from input 0.
    return media_fixture("carried_chapters_tags.mkv",
                         joined({video_input(),
                                 {"-i", text_fixture("carried_chapters.txt", kChapters).string(),
                                  "-map", "0:v", "-map_metadata", "1", "-map_chapters", "1"},
                                 h264_args()}));
}

// H.264 in Matroska with chapters that are not back to back: the first starts
// at 0.2 s and a gap follows it.
std::filesystem::path gapped_chapters_mkv()
{
    // The gap runs from 0.6 s to 1.0 s, while the second and third chapters meet at 1.4 s. The
    // late start and the gap both concern the first chapter, so the notice in the test counts one
    // chapter.
    constexpr const char* kGapped =
        ";FFMETADATA1\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=600\ntitle=Opening\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=1400\ntitle=Middle\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1400\nEND=1900\ntitle=End\n";
    return media_fixture(
        "carried_gapped_chapters.mkv",
        joined({video_input(),
                {"-i", text_fixture("carried_gapped_chapters.txt", kGapped).string(), "-map", "0:v",
                 "-map_chapters", "1"},
                h264_args()}));
}

// H.264 with ASS events that overlap, as signs and dialogue do: a sign shown
// from 0.2 s to 1.2 s, a line starting with it and one starting while it is
// still shown.
std::filesystem::path overlapping_ass_mkv()
{
    // The events start and end at 0.2, 0.7, 0.9, 1.2 and 1.6 s. These five moments bound the four
    // stretches that the overlap test expects in mov_text, so changing a time here changes the
    // expected cues there.
    constexpr const char* kEvents =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
        "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
        "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,16,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
        "1,1,0,2,10,10,10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
        "Text\n"
        "Dialogue: 0,0:00:00.20,0:00:01.20,Default,,0,0,0,,A sign\n"
        "Dialogue: 0,0:00:00.20,0:00:00.70,Default,,0,0,0,,First line\n"
        "Dialogue: 0,0:00:00.90,0:00:01.60,Default,,0,0,0,,Second line\n";
    // Copying keeps the events as ASS. Converting them here would lose the styles whose loss the
    // test expects to be reported.
    return media_fixture(
        "carried_overlapping_cues.mkv",
        joined({video_input(),
                {"-i", text_fixture("carried_overlapping_cues.ass", kEvents).string(), "-map",
                 "0:v", "-map", "1"},
                h264_args(),
                {"-c:s", "copy"}}));
}

// A single frame, written as JPEG because of the file extension. The attachment test compares its
// bytes with what the containers hold.
std::filesystem::path cover_jpeg()
{
    return media_fixture("carried_cover_32x32.jpg",
                         {"-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1"});
}

// H.264, an SRT track, a stand-in font and a JPEG cover titled "Poster", in Matroska.
std::filesystem::path font_and_cover_mkv()
{
    // Attached files come after the mapped streams, so the video is stream 0, the cues 1, the font
    // 2 and the cover 3. The tests use these numbers, while s:t:0 and s:t:1 count attachments
    // only. The MIME type tells a Matroska reader that the second file is a picture.
    return media_fixture(
        "carried_font_titled_cover.mkv",
        joined({video_input(),
                {"-i", cues_srt().string(), "-map", "0:v", "-map", "1"},
                h264_args(),
                {"-c:s", "srt", "-attach", stand_in_font("carried_Sans.ttf").string(),
                 "-metadata:s:t:0", "mimetype=application/x-truetype-font", "-attach",
                 cover_jpeg().string(), "-metadata:s:t:1", "mimetype=image/jpeg", "-metadata:s:t:1",
                 "title=Poster"}}));
}

// H.264 with a DVB (bitmap) subtitle track, in Matroska.
std::filesystem::path dvb_mkv()
{
    // The subtitle is copied, so it reaches Matroska as a bitmap track and is stream 1 behind the
    // video.
    return media_fixture("carried_dvb.mkv", joined({video_input(),
                                                    {"-i", bitmap_subtitle_track("dvbsub").string(),
                                                     "-map", "0:v", "-map", "1"},
                                                    h264_args(),
                                                    {"-c:s", "copy"}}));
}

// Everything the leave-out options are about, in MOV: video, a second video,
// AAC, a mov_text track, a data track and a timecode (the ffmpeg command
// writes a timecode track for each video).
std::filesystem::path everything_mov()
{
    // The inputs are numbered 0 to 4 in the order given, and the maps put them out as streams 0
    // and 1 for the videos, 2 audio, 3 subtitle and 4 data. The timecode tracks follow as 5 and 6.
    // The notices expected in the leave-out test name streams by these numbers.
    return media_fixture("carried_everything.mov",
                         joined({video_input(),
                                 {"-f",   "lavfi",
                                  "-i",   "testsrc2=size=32x24:rate=25:duration=2",
                                  "-f",   "lavfi",
                                  "-i",   "sine=frequency=440:sample_rate=48000:duration=2",
                                  "-i",   cues_srt().string(),
                                  "-i",   data_track().string(),
                                  "-map", "0:v",
                                  "-map", "1:v",
                                  "-map", "2:a",
                                  "-map", "3",
                                  "-map", "4"},
                                 h264_args(),
                                 {"-c:a", "aac", "-c:s", "mov_text", "-c:d", "copy", "-timecode",
                                  "01:00:00:00", "-metadata:s:s:0", "language=eng"}}));
}

// Returns the result without judging the exit code, since one test expects a refusal. Callers
// check it before they look at the output file.
ProcessResult convert(const std::filesystem::path& input, const std::filesystem::path& output,
                      std::vector<std::string> options = {})
{
    std::vector<std::string> args{input.string(), "-o", output.string(), "--threads", "1"};
    args.insert(args.end(), options.begin(), options.end());
    return run_cli(args);
}

// The subtitle stream `index` (among subtitles) written out as SubRip by the
// ffmpeg command: cue numbers, times to the millisecond and texts.
std::string as_srt(const std::filesystem::path& file, int index)
{
    // The specifier 0:s:N counts subtitles only, so index 0 is usually stream 1 of these files.
    // The text goes to standard output through "-".
    const ProcessResult r = run_process("ffmpeg", {"-v", "error", "-i", file.string(), "-map",
                                                   fmt::format("0:s:{}", index), "-f", "srt", "-"});
    // An expectation rather than an assertion, because gtest's ASSERT macros work only in
    // functions returning void. After a failure the caller still gets whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::string lower_case(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The fields of output stream `index` named in `entries` (ffprobe's
// -show_entries), keyed without the "streams.stream.N." prefix, in lower
// case (Matroska spells the tags it has no element for in capitals).
ProbeFields stream_fields(const std::filesystem::path& file, int index, const std::string& entries)
{
    const ProbeFields all = ffprobe_flat(file, {"-show_entries", entries});
    // The closing dot keeps stream 1 from also matching stream 10 and above.
    const std::string prefix = fmt::format("streams.stream.{}.", index);
    ProbeFields fields;
    // Only the keys are put in lower case, the values stay as they are. A field ffprobe did not
    // print is simply absent, so at() on it throws and fails the test.
    for (const auto& [key, value] : all)
        if (key.rfind(prefix, 0) == 0)
            fields[lower_case(key.substr(prefix.size()))] = value;
    return fields;
}

std::vector<std::string> stream_types(const std::filesystem::path& file)
{
    const ProbeFields all = ffprobe_flat(file, {"-show_entries", "stream=codec_type"});
    std::vector<std::string> types;
    // Asking for index after index gives the types in stream order whatever the order of the
    // fields, and the first missing index ends the list.
    for (int i = 0; all.count(fmt::format("streams.stream.{}.codec_type", i)) != 0; ++i)
        types.push_back(all.at(fmt::format("streams.stream.{}.codec_type", i)));
    return types;
}

// Gives the first such line of the error output in full, so tests compare the complete wording. An
// empty string means that nothing was reported as lost, which several tests require.
std::string notice(const ProcessResult& r)
{
    for (const std::string& line : split_lines(r.err))
        if (line.rfind("Not carried over: ", 0) == 0)
            return line;
    return "";
}

// Times are in seconds, as ffprobe prints start_time and end_time, so files with different chapter
// time bases can be compared.
struct Chapter {
    double start = 0.0;
    double end = 0.0;
    std::string title;
};

std::vector<Chapter> chapters_of(const std::filesystem::path& file)
{
    const ProbeFields all = ffprobe_flat(file, {"-show_chapters"});
    std::vector<Chapter> chapters;
    for (int i = 0; all.count(fmt::format("chapters.chapter.{}.start_time", i)) != 0; ++i) {
        const std::string prefix = fmt::format("chapters.chapter.{}.", i);
        // A chapter without a title gets an empty one instead of making at() throw, whereas its
        // times must be present.
        chapters.push_back({std::stod(all.at(prefix + "start_time")),
                            std::stod(all.at(prefix + "end_time")),
                            all.count(prefix + "tags.title") ? all.at(prefix + "tags.title") : ""});
    }
    return chapters;
}

// The key must be given in lower case, because only the file's own spelling is converted. A
// missing tag gives an empty string, the same as an empty tag, so a caller comparing two files has
// to check that the source has the tag.
std::string format_tag(const ProbeFields& fields, const std::string& key)
{
    for (const auto& [k, value] : fields)
        if (lower_case(k) == "format.tags." + key)
            return value;
    return "";
}

// The bytes of the attachment named `file_name`, or of the cover picture
// when `file_name` is empty, read with libavformat.
std::string stored_file(const std::filesystem::path& path, const std::string& file_name)
{
    // Problems come back as short texts instead of a failure here. They differ from the expected
    // bytes, so the caller's comparison fails and shows the reason.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr) < 0)
        return "cannot open";
    // Ownership passes to the handle only after a successful open, since avformat_open_input
    // leaves nothing to close when it fails. The strings returned below copy the bytes before the
    // handle closes the file.
    const av::InputFormatPtr input(raw);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
        // libavformat presents a cover as a video stream with this flag and keeps the whole
        // picture in attached_pic. The first one found is returned.
        if (file_name.empty() && (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
            return {reinterpret_cast<const char*>(stream.attached_pic.data),
                    static_cast<std::size_t>(stream.attached_pic.size)};
        // The content of an attachment is its stream's extradata. The name comes from the stream's
        // tags and can be absent, hence the null check before the comparison.
        if (!file_name.empty() && stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT &&
            name != nullptr && file_name == name->value)
            return {reinterpret_cast<const char*>(stream.codecpar->extradata),
                    static_cast<std::size_t>(stream.codecpar->extradata_size)};
    }
    return "not found";
}

// Converts to MP4 and then converts that MP4 to Matroska, so the second file has been through both
// text conversions. Each is compared with the source rather than with the other, which shows the
// direction in which a text or time was changed.
TEST(Subtitles, srt_in_matroska_becomes_mov_text_in_mp4_and_subrip_again_with_texts_and_times)
{
    const auto input = two_language_mkv();
    TempDir dir;
    const auto mp4 = dir / "out.mp4";
    const ProcessResult to_mp4 = convert(input, mp4);
    ASSERT_EQ(to_mp4.exit_code, 0) << to_mp4.err;
    EXPECT_NE(to_mp4.err.find("Subtitle stream #1: convert (codec: SUBRIP to MOV_TEXT)"),
              std::string::npos)
        << to_mp4.err;
    // Both titles are lost for the same reason and therefore share one entry. The tracks are named
    // by stream number, source codec and the language label of the source.
    EXPECT_EQ(notice(to_mp4),
              "Not carried over: titles of #1 subtitle (subrip, eng), #2 subtitle "
              "(subrip, fre): the mp4 container has no place for them");
    EXPECT_EQ(stream_types(mp4), (std::vector<std::string>{"video", "subtitle", "subtitle"}));
    EXPECT_EQ(stream_fields(mp4, 1, "stream=codec_name").at("codec_name"), "mov_text");

    const auto mkv = dir / "back.mkv";
    const ProcessResult to_mkv = convert(mp4, mkv);
    ASSERT_EQ(to_mkv.exit_code, 0) << to_mkv.err;
    EXPECT_EQ(stream_fields(mkv, 1, "stream=codec_name").at("codec_name"), "subrip");

    const std::string source = as_srt(input, 0);
    // Makes sure the source really yields the expected cue. Otherwise two empty or equally wrong
    // listings would compare as equal below.
    ASSERT_NE(source.find("00:00:00,733 --> 00:00:01,234"), std::string::npos) << source;
    for (int track = 0; track < 2; ++track) {
        EXPECT_EQ(as_srt(mp4, track), as_srt(input, track)) << "into MP4, track " << track;
        EXPECT_EQ(as_srt(mkv, track), as_srt(input, track))
            << "back into Matroska, track " << track;
    }
}

TEST(Subtitles, mov_text_from_a_phone_mp4_becomes_subrip_in_matroska_and_stays_mov_text_in_mov)
{
    const auto input = mov_text_mp4();
    TempDir dir;
    struct Case {
        const char* name;
        const char* codec;
        const char* line;
    };
    // Matroska needs a conversion, while MOV and MP4 take mov_text as it is. The output line tells
    // the two apart, which the codec name alone could not do for a copy.
    const Case cases[] = {
        {"out.mkv", "subrip", "Subtitle stream #1: convert (codec: MOV_TEXT to SUBRIP)"},
        {"out.mov", "mov_text", "Subtitle stream #1: copy (codec: MOV_TEXT)"},
        {"out.mp4", "mov_text", "Subtitle stream #1: copy (codec: MOV_TEXT)"},
    };
    for (const Case& c : cases) {
        const auto output = dir / c.name;
        const ProcessResult r = convert(input, output);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        const ProbeFields fields =
            stream_fields(output, 1, "stream=codec_name:stream_tags=language");
        EXPECT_EQ(fields.at("codec_name"), c.codec) << c.name;
        EXPECT_EQ(fields.at("tags.language"), "spa") << c.name;
        // The full SubRip listing is compared, so a cue shifted by a single millisecond or a
        // changed line break fails.
        EXPECT_EQ(as_srt(output, 0), as_srt(input, 0)) << c.name;
    }
}

TEST(Subtitles, two_languages_keep_their_language_and_flags_and_in_matroska_their_titles)
{
    const auto input = two_language_mkv();
    // Asks for type, tags and flags together, so the two field maps can be compared as a whole and
    // a field that appears on one side only is noticed too.
    const std::string entries =
        "stream=codec_type:stream_tags=language,title:"
        "stream_disposition=default,forced,hearing_impaired";
    TempDir dir;
    for (const char* name : {"out.mkv", "out.mp4"}) {
        const auto output = dir / name;
        const ProcessResult r = convert(input, output);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (int index = 1; index <= 2; ++index) {
            ProbeFields in = stream_fields(input, index, entries);
            ProbeFields out = stream_fields(output, index, entries);
            // Confirms that the source has its titles before the title is taken out of the
            // expectation for MP4. After that, a title turning up in the MP4 would fail the
            // comparison.
            ASSERT_EQ(in.at("tags.title"), index == 1 ? "English"
                                                      : "Fran\xc3\xa7"
                                                        "ais");
            // MP4 has no place for a track title in FFmpeg's writer.
            if (std::string(name) == "out.mp4")
                in.erase("tags.title");
            EXPECT_EQ(out, in) << name << " stream " << index;
        }
    }
}

TEST(Subtitles, mov_keeps_a_french_track_french_and_names_the_titles_and_flags_it_cannot_keep)
{
    const auto input = two_language_mkv();
    TempDir dir;
    const auto output = dir / "out.mov";
    const ProcessResult r = convert(input, output);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // QuickTime has a number for French only as "fra"; "fre" as it is would be lost.
    EXPECT_EQ(stream_fields(output, 2, "stream_tags=language").at("tags.language"), "fra");
    EXPECT_EQ(stream_fields(output, 1, "stream_tags=language").at("tags.language"), "eng");
    // Entries are joined with "; ", one for each kind of loss. The titles of both tracks share an
    // entry, while the forced and hearing-impaired flags concern the French track alone. The
    // default flag of the English track is not listed.
    EXPECT_EQ(notice(r),
              "Not carried over: titles of #1 subtitle (subrip, eng), #2 subtitle (subrip, fre): "
              "the mov container has no place for them; "
              "forced flag of #2 subtitle (subrip, fre): the mov container has no place for it; "
              "hearing-impaired flag of #2 subtitle (subrip, fre): the mov container has no place "
              "for it");
    // Index 1 is the French track, counted among the subtitles, which is stream 2 of the file. Its
    // cues must survive although its label changed.
    EXPECT_EQ(as_srt(output, 1), as_srt(input, 1));
}

TEST(Subtitles, overlapping_cues_share_the_time_they_overlap_in_mov_text_and_stay_apart_in_matroska)
{
    const auto input = overlapping_ass_mkv();
    // The ffmpeg command shows the three events as they are, overlapping.
    ASSERT_EQ(as_srt(input, 0),
              "1\n00:00:00,200 --> 00:00:01,200\nA sign\n\n"
              "2\n00:00:00,200 --> 00:00:00,700\nFirst line\n\n"
              "3\n00:00:00,900 --> 00:00:01,600\nSecond line\n\n");
    TempDir dir;
    // mov_text shows one cue at a time: each stretch holds every line shown in
    // it (the ffmpeg command reads a line break in mov_text back as "\r\n").
    const std::string sequential =
        "1\n00:00:00,200 --> 00:00:00,700\nA sign\r\nFirst line\n\n"
        "2\n00:00:00,700 --> 00:00:00,900\nA sign\n\n"
        "3\n00:00:00,900 --> 00:00:01,200\nA sign\r\nSecond line\n\n"
        "4\n00:00:01,200 --> 00:00:01,600\nSecond line\n\n";
    // Tracing the source: from 0.2 to 0.7 s the sign and the first line are shown, until 0.9 s the
    // sign alone, until 1.2 s the sign with the second line, and until 1.6 s the second line
    // alone. Three events thus become four cues, none overlapping another.
    for (const char* name : {"out.mp4", "out.mov"}) {
        const auto output = dir / name;
        const ProcessResult r = convert(input, output);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(as_srt(output, 0), sequential) << name;
        // mov_text has the words, not the ASS styles and positions: said, not dropped silently.
        EXPECT_EQ(notice(r),
                  "Not carried over: styles and positions of #1 subtitle (ass): mov_text "
                  "has no place for them")
            << name;
    }
    const auto mkv = dir / "out.mkv";
    const ProcessResult r = convert(input, mkv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Matroska can hold ASS, so the three overlapping events come out unchanged, and the empty
    // notice shows that no styles were given up.
    EXPECT_EQ(as_srt(mkv, 0), as_srt(input, 0));
    EXPECT_EQ(notice(r), "");
}

TEST(ChaptersAndTags, go_from_matroska_to_mp4_and_back_within_a_millisecond)
{
    const auto input = chapters_mkv();
    const std::vector<Chapter> source = chapters_of(input);
    ASSERT_EQ(source.size(), 3u);
    const ProbeFields source_format = ffprobe_flat(input, {"-show_entries", "format_tags"});
    TempDir dir;
    const auto mp4 = dir / "out.mp4";
    const auto mkv = dir / "back.mkv";
    ASSERT_EQ(convert(input, mp4).exit_code, 0);
    // The Matroska file is made from the MP4, not from the source, so its differences add up over
    // both conversions. It still has to stay within the same millisecond.
    ASSERT_EQ(convert(mp4, mkv).exit_code, 0);
    for (const auto& output : {mp4, mkv}) {
        const std::vector<Chapter> got = chapters_of(output);
        ASSERT_EQ(got.size(), source.size()) << output.filename();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].start, source[i].start, 0.001)
                << output.filename() << " chapter " << i;
            EXPECT_NEAR(got[i].end, source[i].end, 0.001) << output.filename() << " chapter " << i;
            EXPECT_EQ(got[i].title, source[i].title) << output.filename() << " chapter " << i;
        }
        const ProbeFields format = ffprobe_flat(output, {"-show_entries", "format_tags"});
        for (const char* key : {"title", "artist", "comment", "date"}) {
            // format_tag() gives an empty string for a missing tag, so without this check a tag
            // missing from both files would count as kept.
            ASSERT_NE(format_tag(source_format, key), "") << key;
            EXPECT_EQ(format_tag(format, key), format_tag(source_format, key))
                << output.filename() << " " << key;
        }
    }
    // MP4's chapter track is read as the chapters, not carried as a stream.
    EXPECT_EQ(stream_types(mkv), std::vector<std::string>{"video"});
}

TEST(ChaptersAndTags, chapters_mp4_cannot_keep_apart_are_named_and_kept_exactly_in_matroska)
{
    const auto input = gapped_chapters_mkv();
    const std::vector<Chapter> source = chapters_of(input);
    ASSERT_EQ(source.size(), 3u);
    TempDir dir;
    const auto mp4 = dir / "out.mp4";
    const ProcessResult to_mp4 = convert(input, mp4);
    ASSERT_EQ(to_mp4.exit_code, 0) << to_mp4.err;
    // The conversion succeeds all the same: the chapters are kept with changed times, and the
    // notice says how many are affected.
    EXPECT_EQ(notice(to_mp4),
              "Not carried over: times of 1 chapter: the mp4 container keeps "
              "chapters back to back from the start of the file");
    const std::vector<Chapter> in_mp4 = chapters_of(mp4);
    ASSERT_EQ(in_mp4.size(), 3u);
    // In the source the first chapter ends at 0.6 s. With no room for a gap it is stretched to 1.0
    // s, where the second one starts.
    EXPECT_NEAR(in_mp4[0].end, 1.0, 0.001);

    const auto mkv = dir / "out.mkv";
    const ProcessResult to_mkv = convert(input, mkv);
    ASSERT_EQ(to_mkv.exit_code, 0) << to_mkv.err;
    EXPECT_EQ(notice(to_mkv), "");
    const std::vector<Chapter> in_mkv = chapters_of(mkv);
    ASSERT_EQ(in_mkv.size(), source.size());
    // The same source goes straight to Matroska here, where the late start and the gap must both
    // survive.
    for (std::size_t i = 0; i < source.size(); ++i) {
        EXPECT_NEAR(in_mkv[i].start, source[i].start, 0.001) << i;
        EXPECT_NEAR(in_mkv[i].end, source[i].end, 0.001) << i;
    }
}

TEST(Attachments, a_font_and_a_cover_go_into_matroska_as_they_were_and_the_cover_into_mp4)
{
    const auto input = font_and_cover_mkv();
    const std::string font = read_file(stand_in_font("carried_Sans.ttf"));
    const std::string cover = read_file(cover_jpeg());
    // Checks the fixture first: if ffmpeg had stored the files differently, the comparisons of the
    // converted files would blame the wrong step.
    ASSERT_EQ(stored_file(input, "carried_Sans.ttf"), font);
    ASSERT_EQ(stored_file(input, ""), cover);
    TempDir dir;

    const auto mkv = dir / "out.mkv";
    const ProcessResult to_mkv = convert(input, mkv);
    ASSERT_EQ(to_mkv.exit_code, 0) << to_mkv.err;
    EXPECT_EQ(notice(to_mkv), "");
    EXPECT_NE(to_mkv.err.find("Attachment #2: copy (file: carried_Sans.ttf)"), std::string::npos)
        << to_mkv.err;
    EXPECT_EQ(stored_file(mkv, "carried_Sans.ttf"), font);
    EXPECT_EQ(stored_file(mkv, ""), cover);
    // Streams 2 and 3 are the font and the cover, so this also shows that the output keeps the
    // order of the source.
    EXPECT_EQ(stream_fields(mkv, 2, "stream_tags=mimetype").at("tags.mimetype"),
              "application/x-truetype-font");
    EXPECT_EQ(stream_fields(mkv, 3, "stream_tags=title").at("tags.title"), "Poster");

    // MP4 keeps the cover as cover art and has no place for a font.
    const auto mp4 = dir / "out.mp4";
    const ProcessResult to_mp4 = convert(input, mp4);
    ASSERT_EQ(to_mp4.exit_code, 0) << to_mp4.err;
    // Two separate losses: the font as a whole, and only the title of the cover, whose picture is
    // checked next.
    EXPECT_EQ(
        notice(to_mp4),
        "Not carried over: #2 attachment (ttf, carried_Sans.ttf): the mp4 container cannot hold "
        "it; title of #3 cover art (mjpeg): the mp4 container has no place for it");
    EXPECT_EQ(stored_file(mp4, ""), cover);
    // The last "video" is the cover picture. No attachment is left, and the SubRip track is still
    // there as a subtitle.
    EXPECT_EQ(stream_types(mp4), (std::vector<std::string>{"video", "subtitle", "video"}));
}

TEST(BitmapSubtitles, dvb_into_mp4_is_refused_before_pass_1_and_converts_when_left_out)
{
    const auto input = dvb_mkv();
    TempDir dir;
    const auto output = dir / "out.mp4";
    const ProcessResult refused = convert(input, output);
    ASSERT_TRUE(refused.exited) << refused.err;
    EXPECT_EQ(refused.exit_code, 1);
    // The whole error output is compared, so any progress or analysis line printed before the
    // refusal would fail the test.
    EXPECT_EQ(refused.err,
              "Error: The mp4 container cannot hold #1 subtitle (dvb_subtitle, fra)\n"
              "\n"
              "Caused by:\n"
              "    Use an output name ending in .mkv instead, or leave the subtitles out with "
              "--no-subtitles\n");
    // Neither an output file nor a temporary one may be left in the directory after the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // The same input and output path now work, which shows that the subtitle alone caused the
    // refusal. What was left out on request is still named in the notice.
    const ProcessResult left_out = convert(input, output, {"--no-subtitles"});
    ASSERT_EQ(left_out.exit_code, 0) << left_out.err;
    EXPECT_EQ(notice(left_out),
              "Not carried over: #1 subtitle (dvb_subtitle, fra): left out by --no-subtitles");
    EXPECT_EQ(stream_types(output), std::vector<std::string>{"video"});

    // Matroska holds it as it is.
    const auto mkv = dir / "out.mkv";
    ASSERT_EQ(convert(input, mkv).exit_code, 0);
    EXPECT_EQ(stream_fields(mkv, 1, "stream=codec_name").at("codec_name"), "dvb_subtitle");
}

TEST(LeaveOutOptions, each_leaves_out_only_its_own_kind_and_the_notice_says_so)
{
    const auto input = everything_mov();
    const std::vector<std::string> source = stream_types(input);
    // The numbers in the expected notices rest on this order: videos 0 and 1, audio 2, subtitle 3,
    // data 4 and the timecode tracks 5 and 6.
    ASSERT_EQ(source, (std::vector<std::string>{"video", "video", "audio", "subtitle", "data",
                                                "data", "data"}));
    // One run of the converter: the options given, the stream types expected in order, the
    // complete notice, and whether the main video still carries its timecode.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> streams;  // output stream types
        std::string notice;
        bool timecode;
    };
    const Case cases[] = {
        // The timecode tracks are written again by the muxer, from the videos' timecodes.
        {{}, {"video", "video", "audio", "subtitle", "data", "data", "data"}, "", true},
        {{"--no-subtitles"},
         {"video", "video", "audio", "data", "data", "data"},
         "Not carried over: #3 subtitle (mov_text, eng): left out by --no-subtitles",
         true},
        // The second video's timecode goes with it.
        {{"--no-extra-video"},
         {"video", "audio", "subtitle", "data", "data"},
         "Not carried over: #1 video (h264 32x24): left out by --no-extra-video",
         true},
        {{"--no-data"},
         {"video", "video", "audio", "subtitle"},
         "Not carried over: #4 data (bin_data): left out by --no-data; #5 data (tmcd, eng): left "
         "out by "
         "--no-data; #6 data (tmcd, eng): left out by --no-data",
         false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // All cases write to the same path, so each output is examined before the next case
        // replaces it.
        const auto output = dir / "out.mp4";
        const ProcessResult r = convert(input, output, c.options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string options = fmt::format("{}", fmt::join(c.options, " "));
        EXPECT_EQ(stream_types(output), c.streams) << options;
        EXPECT_EQ(notice(r), c.notice) << options;
        const ProbeFields video = stream_fields(output, 0, "stream_tags=timecode");
        // A missing tag is read as an empty string, so one comparison covers both outcomes. Only
        // --no-data takes the timecode away, because the timecode tracks are data streams
        // themselves.
        EXPECT_EQ(video.count("tags.timecode") ? video.at("tags.timecode") : "",
                  c.timecode ? "01:00:00:00" : "")
            << options;
    }
}

TEST(DataStreams, are_copied_where_the_container_takes_them_and_named_where_not)
{
    const auto input = everything_mov();
    TempDir dir;
    const auto mp4 = dir / "out.mp4";
    const ProcessResult to_mp4 = convert(input, mp4);
    ASSERT_EQ(to_mp4.exit_code, 0) << to_mp4.err;
    EXPECT_NE(to_mp4.err.find("Data stream #4: copy (codec: BIN_DATA)"), std::string::npos)
        << to_mp4.err;
    // The codec name says no more than binary data. The tag tells what kind of data it is, so it
    // has to survive the copy as well.
    const ProbeFields copied = stream_fields(mp4, 4, "stream=codec_name,codec_tag_string");
    EXPECT_EQ(copied.at("codec_name"), "bin_data");
    EXPECT_EQ(copied.at("codec_tag_string"), "gpmd");
    // Packets are numbered from 0 within the selected stream, so packet 2 is the third one. Its
    // time, duration and size together show that the copy kept both timing and content length.
    const ProbeFields packets = ffprobe_flat(
        mp4, {"-select_streams", "4", "-show_entries", "packet=pts_time,duration_time,size"});
    EXPECT_EQ(packets.at("packets.packet.2.pts_time"), "1.000000");
    EXPECT_EQ(packets.at("packets.packet.2.duration_time"), "0.500000");
    EXPECT_EQ(packets.at("packets.packet.2.size"), "12");

    // Matroska stores no data streams; the timecode stays as the video's tag.
    const auto mkv = dir / "out.mkv";
    const ProcessResult to_mkv = convert(input, mkv);
    ASSERT_EQ(to_mkv.exit_code, 0) << to_mkv.err;
    // Only stream 4 is named. The timecode tracks 5 and 6 are not stored as streams either, but
    // their value lives on in the video's tag, so nothing is reported for them.
    EXPECT_EQ(notice(to_mkv),
              "Not carried over: #4 data (bin_data): the matroska container cannot hold it");
    EXPECT_EQ(stream_types(mkv), (std::vector<std::string>{"video", "video", "audio", "subtitle"}));
    EXPECT_EQ(stream_fields(mkv, 0, "stream_tags=timecode").at("tags.timecode"), "01:00:00:00");
}

}  // namespace
}  // namespace vantor::test
