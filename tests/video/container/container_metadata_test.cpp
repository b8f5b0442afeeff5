// The rules for the container's tags and chapters, on contexts made in
// memory: which tags are the input encoding's own, which tags each container
// has a place for, and that copying keeps every other tag and every chapter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "video/container/chapters.hpp"
#include "video/container/container_tags.hpp"

namespace vantor::video {
namespace {

// avformat_free_context also frees the context's metadata and its chapters with their tags, so the
// tests release nothing by hand. Whatever they attach must therefore come from FFmpeg's own
// allocators.
struct ContextFree {
    void operator()(AVFormatContext* f) const noexcept { avformat_free_context(f); }
};
using ContextPtr = std::unique_ptr<AVFormatContext, ContextFree>;

// With flags 0, av_dict_set copies key and value, so the strings need not outlive the call. It
// also matches keys without regard to case and replaces an earlier entry, so the keys given here
// must differ by more than case. An empty list leaves the metadata pointer null.
ContextPtr context_with_tags(const std::vector<std::pair<std::string, std::string>>& tags)
{
    ContextPtr context(avformat_alloc_context());
    for (const auto& [key, value] : tags)
        av_dict_set(&context->metadata, key.c_str(), value.c_str(), 0);
    return context;
}

std::vector<std::pair<std::string, std::string>> tags_of(const AVDictionary* dictionary)
{
    std::vector<std::pair<std::string, std::string>> tags;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // continues after it. A null dictionary ends the loop at once and gives an empty list.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        tags.emplace_back(entry->key, entry->value);
    return tags;
}

TEST(ContainerTags, the_input_encodings_own_tags_are_known_in_any_case)
{
    for (const char* key :
         {"encoder", "ENCODER", "software", "major_brand", "minor_version", "compatible_brands"})
        EXPECT_TRUE(describes_encoding(key)) << key;
    // "encoded_by" and "encoder_settings" begin like a known tag, so these rows fail if keys are
    // matched by prefix instead of whole.
    for (const char* key : {"title", "creation_time", "encoded_by", "encoder_settings", ""})
        EXPECT_FALSE(describes_encoding(key)) << key;
}

TEST(ContainerTags, mp4_and_mov_have_fixed_places_and_other_containers_take_every_tag)
{
    // The muxer is given by FFmpeg's short name. Neither fixed set contains the other: "make" has
    // a place in mov but not in mp4, "album_artist" in mp4 but not in mov.
    struct Case {
        const char* muxer;
        const char* key;
        bool stored;
    };
    const Case cases[] = {
        {"mp4", "title", true},
        {"mp4", "ARTIST", true},
        {"mp4", "album_artist", true},
        {"mp4", "creation_time", true},
        {"mp4", "location", true},
        {"mp4", "make", false},
        // A reader's language variant goes with its tag.
        {"mp4", "location-eng", true},
        {"mp4", "make-eng", false},
        {"mp4", "timecode", true},
        {"ipod", "synopsis", true},
        {"ipod", "custom", false},
        {"mov", "location", true},
        {"mov", "make", true},
        {"mov", "album_artist", false},
        {"mov", "synopsis", false},
        {"mov", "timecode", true},
        {"matroska", "anything", true},
        {"webm", "location", true},
        {"nut", "custom", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(container_stores_tag(c.muxer, c.key), c.stored) << c.muxer << " " << c.key;
}

TEST(ContainerTags, copying_keeps_order_and_values_and_leaves_the_encodings_own_out)
{
    // Of these six tags, "major_brand" and "ENCODER" describe the input's encoding, which leaves
    // four to copy.
    const ContextPtr input = context_with_tags({{"major_brand", "isom"},
                                                {"title", "A film"},
                                                {"ENCODER", "Old Editor 1.0"},
                                                {"com.apple.quicktime.make", "Apple"},
                                                {"creation_time", "2024-05-01T10:20:30.000000Z"},
                                                {"location", "+48.8584+002.2945/"}});
    const ContextPtr output = context_with_tags({});
    ASSERT_TRUE(copy_container_tags(*input, *output).ok());
    // Comparing lists of pairs makes the order count as well as the contents.
    EXPECT_EQ(tags_of(output->metadata), (std::vector<std::pair<std::string, std::string>>{
                                             {"title", "A film"},
                                             {"com.apple.quicktime.make", "Apple"},
                                             {"creation_time", "2024-05-01T10:20:30.000000Z"},
                                             {"location", "+48.8584+002.2945/"}}));
    // The encoding's own tags are not listed as lacking a place, because they are not meant to be
    // copied at all. Only a tag that would really be lost is named.
    EXPECT_EQ(tags_without_place(input->metadata, "mp4"),
              std::vector<std::string>{"com.apple.quicktime.make"});
    // The long key has no place in mov either, although the plain "make" does: the key is judged
    // as it is spelled.
    EXPECT_EQ(tags_without_place(input->metadata, "mov"),
              std::vector<std::string>{"com.apple.quicktime.make"});
    EXPECT_TRUE(tags_without_place(input->metadata, "matroska").empty());
}

TEST(ContainerTags, the_timecode_tag_is_copied_only_when_the_timecode_comes_along)
{
    const ContextPtr input = context_with_tags({{"title", "A film"}, {"timecode", "10:00:00:00"}});
    for (const bool with_timecode : {true, false}) {
        const ContextPtr output = context_with_tags({});
        ASSERT_TRUE(copy_container_tags(*input, *output, with_timecode).ok());
        EXPECT_EQ(av_dict_get(output->metadata, "timecode", nullptr, 0) != nullptr, with_timecode);
        // The title is there in both rounds, so the flag acts on the timecode alone.
        EXPECT_NE(av_dict_get(output->metadata, "title", nullptr, 0), nullptr);
    }
}

TEST(Chapters, are_copied_with_their_times_time_bases_and_tags)
{
    ContextPtr input(avformat_alloc_context());
    // The chapters meet at the same moment in different units: 733 ms is 733,000,000 ns. A copy
    // that converted both to one time base, or swapped the bases, would fail below.
    const AVRational bases[] = {{1, 1000}, {1, 1000000000}};
    const std::int64_t starts[] = {0, 733'000'000};
    const std::int64_t ends[] = {733, 2'000'000'000};
    // The context frees this array and each chapter with av_free, so new or a std::vector must not
    // supply them. The array has room for exactly two, and nb_chapters grows as each slot is
    // filled.
    input->chapters = static_cast<AVChapter**>(av_calloc(2, sizeof(AVChapter*)));
    for (int i = 0; i < 2; ++i) {
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        input->chapters[input->nb_chapters++] = chapter;
        // Ids 7 and 8 differ from the indexes 0 and 1, so a copy that renumbers the chapters is
        // caught.
        chapter->id = i + 7;
        chapter->time_base = bases[i];
        chapter->start = starts[i];
        chapter->end = ends[i];
        // The second title starts with the two UTF-8 bytes of an accented letter, to show that
        // text beyond ASCII is kept. The hex escape ends before "n", which is not a hex digit.
        av_dict_set(&chapter->metadata, "title", i == 0 ? "Opening" : "\xc3\x89nd", 0);
    }
    ContextPtr output(avformat_alloc_context());
    ASSERT_TRUE(copy_chapters(*input, *output).ok());
    ASSERT_EQ(output->nb_chapters, 2u);
    for (unsigned i = 0; i < 2; ++i) {
        const AVChapter& copy = *output->chapters[i];
        EXPECT_EQ(copy.id, input->chapters[i]->id);
        // av_cmp_q compares the values of the fractions and returns 0 when they are equal.
        EXPECT_EQ(av_cmp_q(copy.time_base, bases[i]), 0);
        EXPECT_EQ(copy.start, starts[i]);
        EXPECT_EQ(copy.end, ends[i]);
        EXPECT_EQ(tags_of(copy.metadata), tags_of(input->chapters[i]->metadata));
    }
    EXPECT_TRUE(container_stores_chapters("mp4") && container_stores_chapters("matroska") &&
                container_stores_chapters("mov"));
    EXPECT_FALSE(container_stores_chapters("avi") || container_stores_chapters("mpegts"));
}

TEST(Chapters, mp4_and_mov_retime_what_is_not_back_to_back_from_the_start)
{
    using Spans = std::vector<ChapterSpan>;
    // Each span is a start and an end in microseconds. Here each one starts exactly where the one
    // before ends and the first starts at 0, so nothing has to move.
    const Spans back_to_back{{0, 733'000}, {733'000, 1'400'000}, {1'400'000, 2'000'000}};
    struct Case {
        const char* muxer;
        Spans chapters;
        std::size_t retimed;
    };
    // The last number counts the chapters changed, not the edges moved. In the row with four
    // chapters the first three ends move to 60, 330 and 740 s while the last chapter stays, which
    // makes 3. The matroska row has both a late start and a gap and still gives 0, since that
    // container keeps the times as they are.
    const Case cases[] = {
        {"mp4", back_to_back, 0},
        // Rounded to the millisecond both ways is kept.
        {"mp4", {{400, 733'400}, {733'900, 1'000'000}}, 0},
        // A gap: the first ends where the second begins.
        {"mp4", {{0, 500'000}, {1'000'000, 2'000'000}}, 1},
        // A first chapter that starts later starts at 0; the last keeps its end.
        {"mov", {{200'000, 1'000'000}, {1'000'000, 1'500'000}}, 1},
        // A chapter without length ends where the next begins.
        {"ipod", {{0, 60'000'000}, {60'000'000, 60'000'000}, {330'000'000, 775'000'000}}, 1},
        {"mov",
         {{0, 1'018'000},
          {60'000'000, 60'000'000},
          {330'000'000, 330'000'000},
          {740'000'000, 775'000'000}},
         3},
        {"matroska", {{200'000, 500'000}, {1'000'000, 2'000'000}}, 0},
        {"mp4", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chapters_retimed(c.muxer, c.chapters), c.retimed) << c.muxer;
}

}  // namespace
}  // namespace vantor::video
