/*
 * Works out, from a muxer's name, how much of a stream's title, language and flags that container
 * keeps. description_of takes a snapshot of a stream's tags and disposition bits.
 * description_without_place holds that snapshot against the muxer's entry from places_of and
 * against the answer of stored_language, and lists each loss in words. stored_language also
 * decides the language tag written on output streams in stream_metadata.cpp, so what is reported
 * lost and what is written follow one rule. The tables are constants and no stream is changed
 * here.
 */
#include "video/container/description_places.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vantor::video {

namespace {

// The ISO 639-2 codes FFmpeg's MOV muxer has a QuickTime (Macintosh)
// language number for, each in the one form it knows.
constexpr std::array<std::string_view, 94> kQuickTimeLanguages{
    "alb", "amh", "ara", "arm", "asm", "aym", "aze", "baq", "bel", "ben", "bul", "bur",
    "cat", "ces", "chi", "dan", "dut", "dzo", "eng", "epo", "est", "fin", "fra", "geo",
    "ger", "gre", "grn", "guj", "heb", "hin", "hun", "ice", "ind", "ita", "jav", "jpn",
    "kan", "kas", "kaz", "khm", "kin", "kir", "kor", "kur", "lao", "lat", "lav", "lit",
    "mac", "mal", "mar", "may", "mlg", "mlt", "mon", "nep", "nor", "nya", "ori", "orm",
    "per", "pol", "por", "pus", "que", "ron", "run", "rus", "san", "sin", "slk", "slv",
    "smi", "snd", "som", "spa", "swa", "tam", "tat", "tel", "tgk", "tgl", "tha", "tib",
    "tir", "tuk", "tur", "uig", "ukr", "urd", "uzb", "vie", "wel", "yid"};

// The twenty ISO 639-2 languages with two codes: bibliographic, terminological.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTwoCodeLanguages{{
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"},
    {"cze", "ces"}, {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"},
    {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"mao", "mri"}, {"may", "msa"},
    {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
}};

// Pairs one disposition bit with the words shown for it. The default flag has no entry, so it is
// not reported as lost for any muxer.
struct Flag {
    int disposition;
    const char* words;
};

// In the order they are named.
constexpr std::array<Flag, 8> kFlags{{
    {AV_DISPOSITION_FORCED, "forced flag"},
    {AV_DISPOSITION_HEARING_IMPAIRED, "hearing-impaired flag"},
    {AV_DISPOSITION_VISUAL_IMPAIRED, "visually-impaired flag"},
    {AV_DISPOSITION_COMMENT, "commentary flag"},
    {AV_DISPOSITION_ORIGINAL, "original flag"},
    {AV_DISPOSITION_DUB, "dub flag"},
    {AV_DISPOSITION_LYRICS, "lyrics flag"},
    {AV_DISPOSITION_KARAOKE, "karaoke flag"},
}};

// What a muxer keeps of a description; muxers not known keep everything.
struct Places {
    // These defaults stand for a muxer that places_of does not list. With ~0 each bit counts as
    // kept, so the flag test in description_without_place finds no loss.
    bool title = true;
    int flags = ~0;
};

// Names are compared whole, so "webm" does not fall under "matroska". Lyrics and karaoke are in
// none of the listed sets and are therefore reported for each muxer named here.
Places places_of(std::string_view muxer_name)
{
    if (muxer_name == "matroska")
        return {.title = true,
                .flags = AV_DISPOSITION_FORCED | AV_DISPOSITION_HEARING_IMPAIRED |
                         AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_COMMENT |
                         AV_DISPOSITION_ORIGINAL | AV_DISPOSITION_DUB};
    if (muxer_name == "webm")
        return {.title = true, .flags = AV_DISPOSITION_FORCED};
    if (muxer_name == "mp4" || muxer_name == "ipod")
        return {.title = false,
                .flags = AV_DISPOSITION_FORCED | AV_DISPOSITION_HEARING_IMPAIRED |
                         AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_COMMENT |
                         AV_DISPOSITION_DUB};
    if (muxer_name == "mov")
        return {.title = false, .flags = 0};
    return {};
}

// An exact comparison: "ENG" or "en" is not found, and neither is the other form of a listed code.
bool quicktime_knows(std::string_view language)
{
    return std::find(kQuickTimeLanguages.begin(), kQuickTimeLanguages.end(), language) !=
           kQuickTimeLanguages.end();
}

// The other ISO 639-2 code of `language`, or empty.
std::string_view other_form(std::string_view language)
{
    // Each pair is tried in both directions: "fre" gives "fra" and "fra" gives "fre". A language
    // with a single code, such as "eng", matches no pair.
    for (const auto& [bibliographic, terminological] : kTwoCodeLanguages) {
        if (language == bibliographic)
            return terminological;
        if (language == terminological)
            return bibliographic;
    }
    return {};
}

// MP4 packs a language into three five-bit letters, so "en", "ENG" and "en-US" have no stored
// form. Comparing with 'a' and 'z' keeps the test independent of the locale.
bool three_lower_case_letters(std::string_view language)
{
    return language.size() == 3 && std::all_of(language.begin(), language.end(),
                                               [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

StreamDescription description_of(const AVStream& stream)
{
    // The entries belong to the stream's dictionary and are only read here. A title tag that is
    // present but empty counts as no title, so it is not reported as lost.
    const AVDictionaryEntry* title = av_dict_get(stream.metadata, "title", nullptr, 0);
    const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
    // The language is copied into the result, which may therefore outlive the stream.
    return {.has_title = title != nullptr && title->value[0] != '\0',
            .language = language != nullptr ? language->value : "",
            .disposition = stream.disposition};
}

std::string stored_language(std::string_view muxer_name, std::string_view language)
{
    // This has to come before the muxer rules: "und" is not in the QuickTime table, so MOV would
    // otherwise answer empty and an undetermined language would be reported as lost.
    if (language.empty() || language == "und")
        return std::string(language);
    if (muxer_name == "mov") {
        // The given form is tried first, so "ger" stays "ger". "deu" is not in the table but its
        // other form is, so it becomes "ger". "mao" fails in both forms and gives an empty result.
        if (quicktime_knows(language))
            return std::string(language);
        const std::string_view other = other_form(language);
        return !other.empty() && quicktime_knows(other) ? std::string(other) : std::string();
    }
    // There is no change of form here: "fre" and "fra" are both stored as given.
    if (muxer_name == "mp4" || muxer_name == "ipod")
        return three_lower_case_letters(language) ? std::string(language) : std::string();
    return std::string(language);
}

std::vector<std::string> description_without_place(std::string_view muxer_name,
                                                   const StreamDescription& description)
{
    const Places places = places_of(muxer_name);
    std::vector<std::string> parts;
    if (description.has_title && !places.title)
        parts.emplace_back("title");
    // A loss is a code that goes in non-empty and comes out empty. A code changed to its other
    // form still counts as kept.
    if (!description.language.empty() && stored_language(muxer_name, description.language).empty())
        parts.emplace_back("language");
    // A flag is named when the stream has it and the muxer's set lacks it. For "mp4", a stream
    // marked forced and karaoke yields only "karaoke flag".
    for (const Flag& flag : kFlags)
        if ((description.disposition & flag.disposition) != 0 &&
            (places.flags & flag.disposition) == 0)
            parts.emplace_back(flag.words);
    return parts;
}

}  // namespace vantor::video
