/*
 * Pins, character for character, the text made from stream summaries: the label of one stream, the
 * line listing streams not carried over, and the refusal given when a container cannot hold some
 * of them. The label format checked in the first test reappears inside the texts of the other two,
 * so changing it means updating expectations in all three. Two small builders supply the streams
 * that the first two tests share.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/stream_summary.hpp"

namespace vantor::pipeline {
namespace {

// Has a language but no size, so its label shows the language alone after the codec.
StreamSummary subtitle_eng()
{
    return {.index = 2, .kind = "subtitle", .codec = "mov_text", .language = "eng"};
}

// The opposite mix: a size but no language.
StreamSummary second_video()
{
    return {.index = 3, .kind = "video", .codec = "h264", .width = 320, .height = 180};
}

TEST(StreamSummary, names_index_kind_codec_and_what_is_known_of_size_and_language)
{
    struct Case {
        StreamSummary stream;
        std::string expected;
    };
    // Size follows the codec after a space and language after a comma, so either can drop out
    // without leaving a stray separator. The language "und" is treated like a missing one: the
    // attachment prints just (ttf).
    const Case cases[] = {
        {subtitle_eng(), "#2 subtitle (mov_text, eng)"},
        {second_video(), "#3 video (h264 320x180)"},
        {{.index = 1, .kind = "video", .codec = "vp9", .language = "fra", .width = 161, .height = 121},
         "#1 video (vp9 161x121, fra)"},
        // A size is shown for pictures only, and only when it is known.
        {{.index = 4, .kind = "audio", .codec = "pcm_s16le", .width = 2, .height = 2},
         "#4 audio (pcm_s16le)"},
        {{.index = 5, .kind = "video", .codec = "mjpeg"}, "#5 video (mjpeg)"},
        {{.index = 6, .kind = "data", .codec = "bin_data"}, "#6 data (bin_data)"},
        {{.index = 7, .kind = "attachment", .codec = "ttf", .language = "und"}, "#7 attachment (ttf)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_stream(c.stream), c.expected);
}

TEST(NotCarriedOverLine, lists_the_streams_in_order_in_one_line_and_is_empty_without_any)
{
    const std::vector<StreamSummary> both{subtitle_eng(), second_video()};
    EXPECT_EQ(not_carried_over_line(both),
              "Not carried over: #2 subtitle (mov_text, eng), #3 video (h264 320x180)");
    EXPECT_EQ(not_carried_over_line(std::vector<StreamSummary>{second_video()}),
              "Not carried over: #3 video (h264 320x180)");
    // With no streams even the prefix goes, so the result is an empty string and not a bare "Not
    // carried over:".
    EXPECT_EQ(not_carried_over_line({}), "");
}

TEST(ContainerRefusal, names_container_and_streams_and_offers_the_containers_that_take_them)
{
    const StreamSummary pcm{.index = 1, .kind = "audio", .codec = "pcm_s16le", .language = "eng"};
    const StreamSummary pcm24{.index = 3, .kind = "audio", .codec = "pcm_s24le"};
    const StreamSummary h264{.index = 0, .kind = "video", .codec = "h264", .width = 64, .height = 48};
    struct Case {
        std::string container;
        std::vector<StreamSummary> refused;
        std::vector<std::string> suggestions;
        std::string message;
        std::string cause;
    };
    // The suggestions set the joining: one stands alone, two take "or", three take a comma and
    // then "or". With none, the cause becomes a fixed sentence whose last pronoun follows the
    // number of refused streams, "it" for one and "them" for two.
    const Case cases[] = {
        {"mp4", {pcm}, {".mkv", ".mov"}, "The mp4 container cannot hold #1 audio (pcm_s16le, eng)",
         "Use an output name ending in .mkv or .mov instead"},
        {"mp4", {pcm, pcm24}, {".mkv"},
         "The mp4 container cannot hold #1 audio (pcm_s16le, eng), #3 audio (pcm_s24le)",
         "Use an output name ending in .mkv instead"},
        {"webm", {h264}, {".mkv", ".mov", ".mp4"}, "The webm container cannot hold #0 video (h264 64x48)",
         "Use an output name ending in .mkv, .mov or .mp4 instead"},
        {"flv", {pcm24}, {}, "The flv container cannot hold #3 audio (pcm_s24le)",
         "None of the containers .mkv, .mov or .mp4 takes it either"},
        {"flv", {pcm, pcm24}, {}, "The flv container cannot hold #1 audio (pcm_s16le, eng), #3 audio (pcm_s24le)",
         "None of the containers .mkv, .mov or .mp4 takes them either"},
    };
    for (const Case& c : cases) {
        const ContainerRefusal refusal = container_refusal(c.container, c.refused, c.suggestions);
        EXPECT_EQ(refusal.message, c.message);
        // Comparing the whole vector also fails on an extra cause.
        EXPECT_EQ(refusal.causes, std::vector<std::string>{c.cause}) << c.message;
    }
}

}  // namespace
}  // namespace vantor::pipeline
