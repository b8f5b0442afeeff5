// What of a stream's title, language and flags each container keeps: the
// language in the form the muxer stores it (MOV's QuickTime codes), and the
// parts that are named to the user because the container has no place for
// them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video/container/description_places.hpp"

namespace vantor::video {
namespace {

TEST(StoredLanguage, mov_takes_the_form_quicktime_knows_and_mp4_three_letters)
{
    struct Case {
        const char* muxer;
        const char* language;
        const char* stored;
    };
    const Case cases[] = {
        // Matroska writes bibliographic codes; QuickTime knows French as "fra"
        // and German as "ger".
        {"mov", "fre", "fra"},
        {"mov", "fra", "fra"},
        {"mov", "cze", "ces"},
        {"mov", "deu", "ger"},
        {"mov", "zho", "chi"},
        {"mov", "rum", "ron"},
        {"mov", "eng", "eng"},
        {"mov", "jpn", "jpn"},
        // No QuickTime number in either form.
        {"mov", "xho", ""},
        {"mov", "mao", ""},
        {"mov", "mri", ""},
        {"mov", "en-US", ""},
        {"mov", "und", "und"},
        {"mov", "", ""},
        {"mp4", "fre", "fre"},
        {"mp4", "xho", "xho"},
        {"mp4", "en-US", ""},
        {"mp4", "ENG", ""},
        {"ipod", "deu", "deu"},
        {"matroska", "fre", "fre"},
        {"matroska", "en-US", "en-US"},
        {"nut", "x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stored_language(c.muxer, c.language), c.stored) << c.muxer << " " << c.language;
}

TEST(DescriptionWithoutPlace, names_title_language_and_flags_each_container_drops)
{
    using Parts = std::vector<std::string>;
    const int all_flags = AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED |
                          AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED |
                          AV_DISPOSITION_COMMENT | AV_DISPOSITION_ORIGINAL | AV_DISPOSITION_DUB |
                          AV_DISPOSITION_LYRICS | AV_DISPOSITION_KARAOKE;
    const StreamDescription everything{
        .has_title = true, .language = "xho", .disposition = all_flags};
    const StreamDescription french_forced{
        .has_title = false, .language = "fre", .disposition = AV_DISPOSITION_FORCED};
    struct Case {
        const char* muxer;
        StreamDescription description;
        Parts expected;
    };
    const Case cases[] = {
        {"matroska", everything, {"lyrics flag", "karaoke flag"}},
        {"webm",
         everything,
         {"hearing-impaired flag", "visually-impaired flag", "commentary flag", "original flag",
          "dub flag", "lyrics flag", "karaoke flag"}},
        {"mp4", everything, {"title", "original flag", "lyrics flag", "karaoke flag"}},
        {"mov",
         everything,
         {"title", "language", "forced flag", "hearing-impaired flag", "visually-impaired flag",
          "commentary flag", "original flag", "dub flag", "lyrics flag", "karaoke flag"}},
        // "fre" goes into MOV as "fra"; the forced flag has no place there.
        {"mov", french_forced, {"forced flag"}},
        {"mp4", french_forced, {}},
        {"mov", {.has_title = false, .language = "und", .disposition = AV_DISPOSITION_DEFAULT}, {}},
        {"nut", everything, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(description_without_place(c.muxer, c.description), c.expected) << c.muxer;
}

}  // namespace
}  // namespace vantor::video
