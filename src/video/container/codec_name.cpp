/*
 * Spells a codec identifier in upper case, looking first in a table of exceptions and otherwise
 * converting FFmpeg's own name for it.
 */
#include "video/container/codec_name.hpp"

#include <array>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vantor::video {

namespace {

// Identifiers whose descriptor name is not the lower-case constant name, or
// which have no descriptor at all (FFmpeg 5.1).
constexpr std::array<std::pair<AVCodecID, const char*>, 15> kExceptions{{
    {AV_CODEC_ID_ACELP_KELVIN, "ACELP_KELVIN"},
    {AV_CODEC_ID_COMFORT_NOISE, "COMFORT_NOISE"},
    {AV_CODEC_ID_FFWAVESYNTH, "FFWAVESYNTH"},
    {AV_CODEC_ID_INTERPLAY_ACM, "INTERPLAY_ACM"},
    {AV_CODEC_ID_ON2AVC, "ON2AVC"},
    {AV_CODEC_ID_SONIC_LS, "SONIC_LS"},
    {AV_CODEC_ID_PCM_ZORK, "PCM_ZORK"},
    {AV_CODEC_ID_HNM4_VIDEO, "HNM4_VIDEO"},
    {AV_CODEC_ID_INTERPLAY_VIDEO, "INTERPLAY_VIDEO"},
    {AV_CODEC_ID_SGA_VIDEO, "SGA_VIDEO"},
    {AV_CODEC_ID_DVD_NAV, "DVD_NAV"},
    {AV_CODEC_ID_MPEG2TS, "MPEG2TS"},
    {AV_CODEC_ID_SMPTE_KLV, "SMPTE_KLV"},
    {AV_CODEC_ID_FFMETADATA, "FFMETADATA"},
    {AV_CODEC_ID_MPEG4SYSTEMS, "MPEG4SYSTEMS"},
}};

}  // namespace

std::string codec_id_name(AVCodecID id)
{
    // The table has to come first, since upper-casing FFmpeg's name for these identifiers would
    // not give the constant's spelling.
    for (const auto& [known, name] : kExceptions)
        if (known == id)
            return name;
    // FFmpeg returns a string for unknown identifiers too, so this is never null. Only a to z
    // change, whatever the locale: "pcm_s16le" becomes "PCM_S16LE", with digits and underscore
    // kept.
    std::string name = avcodec_get_name(id);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace vantor::video
