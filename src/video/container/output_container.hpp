// The output file of Pass 2: its container (chosen by FFmpeg from the file
// name), the video stream that carries the encoder's packets and the header.
// Every failure names what was being done and keeps FFmpeg's text as its
// cause.
//
// Order of use: create_output -> add_video_stream -> the carried streams
// (carried_streams.hpp) -> write_header. The video stream is always the
// first, index 0; the carried streams follow in input stream order.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/container/source_description.hpp"

namespace vantor::video {

// Creates (or truncates) the file `path` in the container `name`'s extension
// chooses; "Cannot create output: {name}" on failure.
Result<av::OutputFormatPtr> create_output(const std::string& path, const std::string& name);

// What the video stream takes over from the input besides the encoder's
// parameters.
struct VideoStreamSource {
    const SourceDescription& description;
    AVRational time_base;          // the input video stream's time base
    const AVStream* input_stream;  // tags and disposition come from it; may be null
};

// Adds the video stream from the opened encoder `codec`; returns its index.
Result<unsigned> add_video_stream(AVFormatContext& output, const AVCodecContext& codec,
                                  const VideoStreamSource& source);

// Writes the header with the muxer's options; "Cannot write output header".
Status write_header(AVFormatContext& output);

}  // namespace vantor::video
