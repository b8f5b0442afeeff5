// Opening an input file for decoding: the container, its chosen video stream
// and an opened decoder for it, plus the facts the later stages read (picture
// size, pixel format, frame rate, duration, decoder name, frame estimate).
//
// Each pass opens its own VideoInput. A VideoInput owns every FFmpeg object it
// holds; when it exists, the container has its stream information read and the
// decoder is open and decodes video. Opening prints nothing: the analysis pass
// prints `video_line` once its grey converter exists.
#pragma once

#include <cstdint>
#include <string>

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::pipeline {

// Registers FFmpeg's device inputs so they open like files. Safe to call more
// than once; only the first call does the work.
void init_ffmpeg();

struct VideoInput {
    av::InputFormatPtr format_context;
    int stream_index = -1;
    av::CodecContextPtr decoder;

    // Facts copied out when the input was opened.
    std::uint32_t width = 0;   // the opened decoder's width
    std::uint32_t height = 0;  // the opened decoder's height
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
    // The stream's avg_frame_rate as stored (the denominator may be 0), unless
    // the timestamps contradict it: see stream_frame_rate.
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 0;
    AVRational time_base{0, 1};              // the video stream's time base
    std::int64_t duration = AV_NOPTS_VALUE;  // container duration, microseconds
    std::string decoder_name;                // the decoder's short name, e.g. "h264"
    std::uint64_t estimated_frames = 0;      // see estimate_frames
};

// How many threads the decoder may use.
enum class DecoderThreads {
    // FFmpeg's default (one). Pass 2 needs it: which frames the decoder holds
    // back until it is drained decides which frames carry maps, and more
    // threads hold back more frames.
    ffmpeg_default,
    // As many as FFmpeg thinks the machine and the picture height allow.
    // Frames still come out in the same order, only later, so a pass that
    // treats drained frames like the others (Pass 1) sees the same frames.
    automatic,
};

// Opens `path`, picks its best video stream and opens a decoder for it.
// A failure says which step failed ("Cannot open: {path}", "No video stream
// found", "Failed to create codec context", "Failed to open video decoder"),
// each but the stream one with FFmpeg's text as its cause.
// With `automatic`, a non-zero `thread_limit` is the thread count instead of
// FFmpeg's choice (a share of the cores when several inputs decode at once).
Result<VideoInput> open_video_input(const std::string& path,
                                    DecoderThreads threads = DecoderThreads::ffmpeg_default,
                                    std::uint32_t thread_limit = 0);

// What an input says about its length, as far as it says anything.
struct LengthHints {
    std::uint64_t stated_frames = 0;     // the stream's own frame count; 0 when not stated
    std::uint32_t average_rate_num = 0;  // avg_frame_rate as stored (den may be 0)
    std::uint32_t average_rate_den = 0;
    // r_frame_rate: FFmpeg's reading of the packet timestamps; 0/0 when unknown.
    std::uint32_t timestamp_rate_num = 0;
    std::uint32_t timestamp_rate_den = 0;
    std::int64_t duration_us = AV_NOPTS_VALUE;  // the container's duration
};

// Frames expected from the input. A stated frame count is taken as it is.
// Otherwise the average frame rate (a denominator of 0 counts as 1) times the
// duration in seconds, truncated; a missing duration gives 0. The rate is the
// one stream_frame_rate chooses, so a header rate the timestamps contradict is
// not used. Only an estimate: it sizes the progress bar and is printed, nothing relies on it.
std::uint64_t estimate_frames(const LengthHints& hints);

// The conversion of a frame-count product to a count: negative and NaN give
// 0, 2^64 or more gives 2^64 - 1, anything else is truncated toward zero.
std::uint64_t saturate_frame_count(double frames);

// "Video: {w}x{h}, {num}/{den} fps, ~{estimate} frames, codec: {name}\n"
// (ends in a newline already: print it with console::write).
std::string video_line(const VideoInput& input);

}  // namespace vantor::pipeline
