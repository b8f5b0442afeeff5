// The name of an FFmpeg codec identifier as its enum constant spells it,
// without the AV_CODEC_ID_ prefix ("AAC", "PCM_S16LE"), for the audio copy
// lines. FFmpeg only offers lower-case descriptor names, and a handful of
// those differ from the constant's name beyond case.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vantor::video {

std::string codec_id_name(AVCodecID id);

}  // namespace vantor::video
