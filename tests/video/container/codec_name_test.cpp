/*
 * Checks that codec_id_name gives an AVCodecID the text of its constant without the AV_CODEC_ID_
 * prefix.
 */
#include <utility>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "video/container/codec_name.hpp"

namespace vantor::video {
namespace {

TEST(CodecIdName, spells_the_identifier_as_its_constant)
{
    // Upper-casing FFmpeg's descriptor name would pass the first eight rows but not the last four:
    // the descriptor of COMFORT_NOISE, for one, is "comfortnoise", with no underscore to keep.
    const std::pair<AVCodecID, const char*> cases[] = {
        {AV_CODEC_ID_AAC, "AAC"},
        {AV_CODEC_ID_AC3, "AC3"},
        {AV_CODEC_ID_MP3, "MP3"},
        {AV_CODEC_ID_OPUS, "OPUS"},
        {AV_CODEC_ID_PCM_S16LE, "PCM_S16LE"},
        {AV_CODEC_ID_VORBIS, "VORBIS"},
        {AV_CODEC_ID_FLAC, "FLAC"},
        {AV_CODEC_ID_EAC3, "EAC3"},
        // Descriptor names that differ from the constant beyond case.
        {AV_CODEC_ID_COMFORT_NOISE, "COMFORT_NOISE"},
        {AV_CODEC_ID_ON2AVC, "ON2AVC"},
        {AV_CODEC_ID_ACELP_KELVIN, "ACELP_KELVIN"},
        {AV_CODEC_ID_INTERPLAY_ACM, "INTERPLAY_ACM"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(codec_id_name(id), name);
}

}  // namespace
}  // namespace vantor::video
