// The output file of Pass 2: its container (chosen by FFmpeg from the file
// name), the video stream that carries the encoder's packets, the copies of
// the input's audio streams and the header. Every failure names what was
// being done and keeps FFmpeg's text as its cause.
//
// Order of use: create_output -> add_video_stream -> add_audio_copies ->
// write_header. The video stream is always the first, index 0; the audio
// copies follow in input stream order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/container/source_description.hpp"

namespace vantor::video {

struct AudioStreamMap {
    std::uint64_t input_index;
    std::uint64_t output_index;
    AVRational input_time_base;
    std::string codec_name;  // "AAC", "AC3", ... (AV_CODEC_ID_ name without the prefix)
};

// Creates (or truncates) the file `path` in the container `name`'s extension
// chooses; "Cannot create output: {name}" on failure.
Result<av::OutputFormatPtr> create_output(const std::string& path, const std::string& name);

// What the video stream takes over from the input besides the encoder's
// parameters.
struct VideoStreamSource {
    const SourceDescription& description;
    AVRational time_base;             // the input video stream's time base
    const AVStream* input_stream;     // tags and disposition come from it; may be null
};

// Adds the video stream from the opened encoder `codec`; returns its index.
Result<unsigned> add_video_stream(AVFormatContext& output, const AVCodecContext& codec,
                                  const VideoStreamSource& source);

// Adds one copy stream per audio stream of `input`, in input stream order.
Result<std::vector<AudioStreamMap>> add_audio_copies(AVFormatContext& output,
                                                     const AVFormatContext& input);

// The entry for input stream `input_index`, if that stream is copied.
const AudioStreamMap* find_audio_stream(const std::vector<AudioStreamMap>& streams,
                                        int input_index);

// Writes the header with the muxer's options; "Cannot write output header".
Status write_header(AVFormatContext& output);

}  // namespace vantor::video
