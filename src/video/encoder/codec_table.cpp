/*
 * Searches the constant codec table by user text or by encoder name; results point into that
 * table, so nobody has to free them.
 */
#include "video/encoder/codec_table.hpp"

#include <algorithm>

namespace vantor::video {

const CodecFacts& codec_named(std::string_view lowered_name)
{
    for (const CodecFacts& facts : codec_table) {
        if (!lowered_name.empty() &&
            std::ranges::find(facts.names, lowered_name) != facts.names.end())
            return facts;
    }
    // The fallback is entry 0, so H.264 must stay first.
    return codec_table[0];
}

const CodecFacts* codec_for_encoder(std::string_view encoder_name)
{
    for (const CodecFacts& facts : codec_table) {
        if (facts.encoder_name == encoder_name)
            return &facts;
    }
    return nullptr;
}

}  // namespace vantor::video
