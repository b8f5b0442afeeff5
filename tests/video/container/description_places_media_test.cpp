// The language codes MOV is said to store, checked against the muxer this
// program is built with: a MOV written by the ffmpeg command with each code
// as it is, read back. A code stored_language keeps must come back; a code it
// turns into its other form must be lost as it is and come back in that form.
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
#include "video/container/description_places.hpp"

namespace vantor::video {
namespace {

// Both forms of the twenty languages with two ISO 639-2 codes, and a few
// with one (the last two without a QuickTime number).
const std::vector<std::string> kCodes{
    "alb", "sqi", "arm", "hye", "baq", "eus", "bur", "mya", "chi", "zho", "cze", "ces",
    "dut", "nld", "fre", "fra", "geo", "kat", "ger", "deu", "gre", "ell", "ice", "isl",
    "mac", "mkd", "mao", "mri", "may", "msa", "per", "fas", "rum", "ron", "slo", "slk",
    "tib", "bod", "wel", "cym", "eng", "jpn", "spa", "rus", "vie", "xho", "haw"};

// A MOV with one mov_text track per code of `codes`, each labelled with it as it is.
std::filesystem::path mov_labelled(const std::string& name, const std::vector<std::string>& codes)
{
    const std::string cue =
        test::text_fixture("labelled_cue.srt", "1\n00:00:00,100 --> 00:00:00,400\nHi\n\n").string();
    std::vector<std::string> args{"-f", "lavfi", "-i",   "testsrc2=size=32x24:rate=5:duration=0.4",
                                  "-i", cue,     "-map", "0:v"};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        args.insert(args.end(), {"-map", "1"});
        args.push_back(fmt::format("-metadata:s:s:{}", i));
        args.push_back("language=" + codes[i]);
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:s", "mov_text"});
    return test::media_fixture(name, args);
}

// The language each subtitle track of `file` reads back with ("" for none or "und").
std::vector<std::string> languages_read_back(const std::filesystem::path& file)
{
    AVFormatContext* raw = nullptr;
    EXPECT_EQ(avformat_open_input(&raw, file.string().c_str(), nullptr, nullptr), 0) << file;
    const av::InputFormatPtr input(raw);
    std::vector<std::string> languages;
    for (unsigned i = 0; input && i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        const AVDictionaryEntry* language =
            av_dict_get(input->streams[i]->metadata, "language", nullptr, 0);
        const std::string code = language != nullptr ? language->value : "";
        languages.push_back(code == "und" ? "" : code);
    }
    return languages;
}

TEST(StoredLanguage, agrees_with_what_the_mov_muxer_keeps)
{
    const std::vector<std::string> as_given =
        languages_read_back(mov_labelled("labelled_as_given.mov", kCodes));
    ASSERT_EQ(as_given.size(), kCodes.size());
    std::vector<std::string> stored;
    for (const std::string& code : kCodes)
        stored.push_back(stored_language("mov", code));
    const std::vector<std::string> as_stored =
        languages_read_back(mov_labelled("labelled_as_stored.mov", stored));
    ASSERT_EQ(as_stored.size(), kCodes.size());
    int moved = 0;
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        SCOPED_TRACE(kCodes[i]);
        // What the muxer keeps as given, stored_language keeps; what it does not, it moves or
        // names.
        EXPECT_EQ(as_given[i] == kCodes[i], stored[i] == kCodes[i]);
        EXPECT_EQ(as_stored[i], stored[i]);
        moved += !stored[i].empty() && stored[i] != kCodes[i];
    }
    // One of each pair with a QuickTime number is moved to the other form.
    EXPECT_EQ(moved, 19);
}

}  // namespace
}  // namespace vantor::video
