/*
 * Checks the codec table against its two lookups, which treat unknown text differently:
 * codec_named falls back to H.264, while codec_for_encoder returns nullptr.
 */
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "video/encoder/codec_table.hpp"

namespace vantor::video {
namespace {

TEST(CodecTable, every_name_and_encoder_leads_back_to_its_own_entry)
{
    std::set<std::string_view> names_seen;
    // Taken by reference, because the lookups are compared by address with the entry in the table;
    // a copy would never match.
    for (const CodecFacts& facts : codec_table) {
        EXPECT_EQ(codec_for_encoder(facts.encoder_name), &facts) << facts.encoder_name;
        for (std::string_view name : facts.names) {
            // Empty names are unused slots, not names to look up.
            if (name.empty())
                continue;
            EXPECT_TRUE(names_seen.insert(name).second) << "two entries claim " << name;
            EXPECT_EQ(&codec_named(name), &facts) << name;
        }
    }
}

TEST(CodecTable, texts_that_name_no_offered_codec_choose_h264)
{
    for (std::string_view text : {"", "hevc", "vp9", "AV1", "av1 ", "libaom-av2"})
        EXPECT_EQ(codec_named(text).codec, VideoCodec::h264) << '[' << text << ']';
    EXPECT_EQ(codec_for_encoder("libx265"), nullptr);
    EXPECT_EQ(codec_for_encoder(""), nullptr);
}

}  // namespace
}  // namespace vantor::video
