#include "video/container/container_tags.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "av/av_error.hpp"

namespace vantor::video {

namespace {

bool same_key(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key)
{
    return std::any_of(keys.begin(), keys.end(),
                       [key](std::string_view k) { return same_key(k, key); });
}

// The writing application (AVI calls it "software") and MP4's file brands.
constexpr std::array<std::string_view, 5> kEncodingTags{"encoder", "software", "major_brand",
                                                        "minor_version", "compatible_brands"};

// What FFmpeg's MP4 muxer (also as .m4v) writes into its iTunes metadata and
// user data (the location as ISO 6709 text).
constexpr std::array<std::string_view, 27> kMp4Tags{
    "creation_time", "title",    "artist",           "album_artist", "composer",
    "album",         "date",     "comment",          "genre",        "copyright",
    "grouping",      "lyrics",   "description",      "synopsis",     "show",
    "episode_id",    "network",  "keywords",         "episode_sort", "season_number",
    "media_type",    "hd_video", "gapless_playback", "compilation",  "track",
    "disc",          "location"};

// What FFmpeg's MOV muxer writes into its QuickTime user data.
constexpr std::array<std::string_view, 11> kMovTags{
    "creation_time", "title",     "artist", "album", "date",    "comment",
    "genre",         "copyright", "make",   "model", "location"};

}  // namespace

bool describes_encoding(std::string_view key) { return listed(kEncodingTags, key); }

bool container_stores_tag(std::string_view muxer_name, std::string_view key)
{
    // The timecode comes along with the video (see stream_plan.hpp), or is
    // left out with the data streams; the notice names the timecode track.
    if (same_key(key, "timecode"))
        return true;
    // MP4 readers give a tag written in a language twice: "location" and
    // "location-eng"; the second comes back whenever the first is stored.
    if (key.size() > 4 && key[key.size() - 4] == '-')
        key = key.substr(0, key.size() - 4);
    if (muxer_name == "mp4" || muxer_name == "ipod")
        return listed(kMp4Tags, key);
    if (muxer_name == "mov")
        return listed(kMovTags, key);
    return true;
}

std::vector<std::string> tags_without_place(const AVDictionary* input, std::string_view muxer_name)
{
    std::vector<std::string> keys;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(input, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (!describes_encoding(entry->key) && !container_stores_tag(muxer_name, entry->key))
            keys.emplace_back(entry->key);
    }
    return keys;
}

Status copy_container_tags(const AVFormatContext& input, AVFormatContext& output,
                           bool with_timecode)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(input.metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (describes_encoding(entry->key) || (!with_timecode && same_key(entry->key, "timecode")))
            continue;
        if (const int rc = av_dict_set(&output.metadata, entry->key, entry->value, 0); rc < 0)
            return av::error(rc);
    }
    return success();
}

}  // namespace vantor::video
