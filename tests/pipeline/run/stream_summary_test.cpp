/*
 * Pins the exact wording of the texts that tell a user which streams, chapters and tags a
 * conversion drops and why a container refuses a stream. Small stream records are turned into
 * short descriptions, and the longer texts embed those same descriptions, so a change in how one
 * stream is described shows up in several tests. Whole strings are compared, which fixes
 * punctuation, order and singular or plural forms as well as the words.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/run/stream_summary.hpp"

namespace vantor::pipeline {
namespace {

// Width and height stay unset, so the description goes straight from the codec to the language.
StreamSummary subtitle_eng()
{
    return {.index = 2, .kind = "subtitle", .codec = "mov_text", .language = "eng"};
}

// Has a size but no language, so its description ends after the size.
StreamSummary second_video()
{
    return {.index = 3, .kind = "video", .codec = "h264", .width = 320, .height = 180};
}

TEST(StreamSummary, names_index_kind_codec_and_what_is_known_of_size_and_language)
{
    // Each stream is paired with its full description, and the fields a case leaves unset are the
    // ones that must not show.
    struct Case {
        StreamSummary stream;
        std::string expected;
    };
    // Inside the parentheses a size follows the codec after a space, while a language or file name
    // follows a comma. The language "und" counts as unknown and is dropped. Cover art shows no
    // size even at 32x32: among the kinds here only "video" does.
    const Case cases[] = {
        {subtitle_eng(), "#2 subtitle (mov_text, eng)"},
        {second_video(), "#3 video (h264 320x180)"},
        {{.index = 1,
          .kind = "video",
          .codec = "vp9",
          .language = "fra",
          .width = 161,
          .height = 121},
         "#1 video (vp9 161x121, fra)"},
        // A size is shown for pictures only, and only when it is known.
        {{.index = 4, .kind = "audio", .codec = "pcm_s16le", .width = 2, .height = 2},
         "#4 audio (pcm_s16le)"},
        {{.index = 5, .kind = "video", .codec = "mjpeg"}, "#5 video (mjpeg)"},
        {{.index = 6, .kind = "data", .codec = "bin_data"}, "#6 data (bin_data)"},
        {{.index = 7, .kind = "attachment", .codec = "ttf", .language = "und"},
         "#7 attachment (ttf)"},
        {{.index = 8, .kind = "attachment", .codec = "ttf", .file_name = "Sans.ttf"},
         "#8 attachment (ttf, Sans.ttf)"},
        {{.index = 9, .kind = "cover art", .codec = "png", .width = 32, .height = 32},
         "#9 cover art (png)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_stream(c.stream), c.expected);
}

TEST(NotCarriedOverLine,
     gives_each_item_with_its_reason_in_order_in_one_line_and_is_empty_without_any)
{
    // A language is shown for a data stream too, not just for subtitles and audio.
    const StreamSummary tmcd{.index = 1, .kind = "data", .codec = "tmcd", .language = "eng"};
    const StreamSummary font{
        .index = 4, .kind = "attachment", .codec = "ttf", .file_name = "Sans.ttf"};
    // One tag and two tags give the two forms of the sentence: "tag ... for it" and "tags ... for
    // them".
    const std::vector<std::string> one_tag{"location"};
    const std::vector<std::string> tags{"com.apple.quicktime.make", "location"};
    // The order here is the order expected in the line. second_video() appears twice with
    // different reasons and must give two entries, so entries for one stream are not merged.
    // Chapter counts of 1 and 3 cover singular and plural, and the description items do the same
    // with one stream and two ("title of", "forced flags of").
    const std::vector<NotCarried> items{
        left_out(subtitle_eng(), "--no-subtitles"),
        left_out(second_video(), "--no-extra-video"),
        without_place(font, "mp4"),
        of_unknown_format(tmcd),
        not_carried(second_video(), "chapter pictures are not carried"),
        chapters_without_place(1, "avi"),
        chapters_without_place(3, "avi"),
        tags_without_place(one_tag, "mp4"),
        tags_without_place(tags, "mov"),
        description_without_place("title", std::vector<StreamSummary>{subtitle_eng()}, "mp4"),
        description_without_place("forced flag", std::vector<StreamSummary>{subtitle_eng(), tmcd},
                                  "mov"),
        chapter_times_without_place(1, "mp4"),
        chapter_times_without_place(3, "mov"),
    };
    // The heading comes once, and "; " separates the entries because commas already occur inside
    // them, in descriptions and in lists of tags or streams. No full stop ends the line.
    EXPECT_EQ(not_carried_over_line(items),
              "Not carried over: #2 subtitle (mov_text, eng): left out by --no-subtitles; "
              "#3 video (h264 320x180): left out by --no-extra-video; "
              "#4 attachment (ttf, Sans.ttf): the mp4 container cannot hold it; "
              "#1 data (tmcd, eng): FFmpeg knows no format to write it in; "
              "#3 video (h264 320x180): chapter pictures are not carried; "
              "1 chapter: the avi container has no place for it; "
              "3 chapters: the avi container has no place for them; "
              "tag location: the mp4 container has no place for it; "
              "tags com.apple.quicktime.make, location: the mov container has no place for them; "
              "title of #2 subtitle (mov_text, eng): the mp4 container has no place for it; "
              "forced flags of #2 subtitle (mov_text, eng), #1 data (tmcd, eng): "
              "the mov container has no place for them; "
              "times of 1 chapter: the mp4 container keeps chapters back to back from the start "
              "of the file; "
              "times of 3 chapters: the mov container keeps chapters back to back from the start "
              "of the file");
    EXPECT_EQ(not_carried_over_line(std::vector<NotCarried>{without_place(font, "webm")}),
              "Not carried over: #4 attachment (ttf, Sans.ttf): the webm container cannot hold it");
    // Without items the heading goes too, leaving an empty string.
    EXPECT_EQ(not_carried_over_line({}), "");
}

TEST(ContainerRefusal, names_container_and_streams_and_offers_the_containers_that_take_them)
{
    // One stream with a language and one without show that a list of refused streams uses each
    // stream's own full description.
    const StreamSummary pcm{.index = 1, .kind = "audio", .codec = "pcm_s16le", .language = "eng"};
    const StreamSummary pcm24{.index = 3, .kind = "audio", .codec = "pcm_s24le"};
    const StreamSummary h264{
        .index = 0, .kind = "video", .codec = "h264", .width = 64, .height = 48};
    struct Case {
        std::string container;
        std::vector<StreamSummary> refused;
        std::vector<std::string> suggestions;
        std::string message;
        std::string cause;
    };
    // Suggestions are joined by commas with "or" before the last, so .mkv, .mov and .mp4 become
    // ".mkv, .mov or .mp4". An empty list switches to the sentence beginning "None of the
    // containers", where "it" or "them" follows the number of refused streams.
    const Case cases[] = {
        {"mp4",
         {pcm},
         {".mkv", ".mov"},
         "The mp4 container cannot hold #1 audio (pcm_s16le, eng)",
         "Use an output name ending in .mkv or .mov instead"},
        {"mp4",
         {pcm, pcm24},
         {".mkv"},
         "The mp4 container cannot hold #1 audio (pcm_s16le, eng), #3 audio (pcm_s24le)",
         "Use an output name ending in .mkv instead"},
        {"webm",
         {h264},
         {".mkv", ".mov", ".mp4"},
         "The webm container cannot hold #0 video (h264 64x48)",
         "Use an output name ending in .mkv, .mov or .mp4 instead"},
        {"flv",
         {pcm24},
         {},
         "The flv container cannot hold #3 audio (pcm_s24le)",
         "None of the containers .mkv, .mov or .mp4 takes it either"},
        {"flv",
         {pcm, pcm24},
         {},
         "The flv container cannot hold #1 audio (pcm_s16le, eng), #3 audio (pcm_s24le)",
         "None of the containers .mkv, .mov or .mp4 takes them either"},
    };
    for (const Case& c : cases) {
        // No opt-outs are passed here, so the cause must end after the advice on containers.
        const ContainerRefusal refusal = container_refusal(c.container, c.refused, c.suggestions);
        EXPECT_EQ(refusal.message, c.message);
        // Comparing with a one-element vector also requires that there is exactly one cause. The
        // message labels a failure because container names repeat among the cases.
        EXPECT_EQ(refusal.causes, std::vector<std::string>{c.cause}) << c.message;
    }
}

TEST(ContainerRefusal, adds_the_options_that_leave_the_refused_streams_out)
{
    const StreamSummary pgs{
        .index = 2, .kind = "subtitle", .codec = "hdmv_pgs_subtitle", .language = "eng"};
    const StreamSummary prores{
        .index = 3, .kind = "video", .codec = "prores", .width = 64, .height = 48};
    // The first string is the wording used in the sentence, the second the command-line option
    // that goes with it.
    const OptOut subtitles{"the subtitles", "--no-subtitles"};
    const OptOut video{"the further video streams", "--no-extra-video"};
    struct Case {
        std::vector<StreamSummary> refused;
        std::vector<std::string> suggestions;
        std::vector<OptOut> opt_outs;
        std::string cause;
    };
    // With two opt-outs, the things left out are listed first and their options after "with", both
    // in the order given. The advice joins on with ", or" after a suggested name, but with "; "
    // when no container takes the stream.
    const Case cases[] = {
        {{pgs},
         {".mkv"},
         {subtitles},
         "Use an output name ending in .mkv instead, or leave the subtitles out with "
         "--no-subtitles"},
        {{pgs, prores},
         {".mkv"},
         {subtitles, video},
         "Use an output name ending in .mkv instead, or leave the subtitles and the further video "
         "streams out with --no-subtitles and --no-extra-video"},
        {{pgs},
         {},
         {subtitles},
         "None of the containers .mkv, .mov or .mp4 takes it either; leave the subtitles out with "
         "--no-subtitles"},
    };
    for (const Case& c : cases) {
        const ContainerRefusal refusal =
            container_refusal("mp4", c.refused, c.suggestions, c.opt_outs);
        // Only the causes are compared, since opt-outs add to the advice.
        EXPECT_EQ(refusal.causes, std::vector<std::string>{c.cause});
    }
}

}  // namespace
}  // namespace vantor::pipeline
