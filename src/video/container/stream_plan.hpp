// Deciding what becomes of every input stream besides the guided video in an
// output of a given container (see stream_carriage.hpp for the kinds and
// outcomes). The same decision is made by the checks before Pass 1, for the
// container the user named and for the ones it suggests instead, and when
// Pass 2 declares the output's streams.
//
// The rules:
// - what the user left out (--no-subtitles, --no-data, --no-extra-video) is left out;
// - audio, subtitles, further video and data are copied where the container
//   takes them as they are (tried in memory, container_trial.hpp);
// - a text subtitle (SubRip, ASS/SSA, WebVTT, mov_text, plain text) the
//   container does not take is converted to the first of SubRip, mov_text
//   and WebVTT that it takes;
// - audio, further video and subtitles that still do not fit are refused: the
//   run stops before any work unless the user leaves them out;
// - cover art goes into MP4 as cover art (JPEG, PNG, BMP) and into Matroska
//   as an attachment, attachments go where the container stores them; what
//   has no place is named, not refused;
// - a timecode track is rebuilt from the video's timecode tag; data FFmpeg
//   has no format for, and data the container has no place for, is named.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include "video/container/stream_carriage.hpp"

namespace vantor::video {

StreamPlan plan_streams(const AVFormatContext& input, int video_index, const AVOutputFormat& format,
                        const CarriageChoices& choices);

}  // namespace vantor::video
