// Which input streams a conversion carries into its output besides the
// re-encoded video: the one rule that the output set-up and the checks made
// before the analysis share, so they never disagree.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace vantor::video {

// Audio streams are copied as they are; every other stream type (subtitles,
// data, attachments, further video streams) is left out.
inline bool is_copied_stream(const AVCodecParameters& parameters)
{
    return parameters.codec_type == AVMEDIA_TYPE_AUDIO;
}

}  // namespace vantor::video
