// Pass 1's input and frame loop, the ones a whole run and every segment of a
// run made in segments go through: the input opened with its grey converter,
// and every frame decoded from the packets given turned grey
// (for_each_grey_frame) and fed to the analysis engine, whose map sink is
// checked after each frame: a map that could not be stored ends the loop at
// that frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "dravel/analysis/dravel_analyser.hpp"
#include "pipeline/input/grey_converter.hpp"
#include "pipeline/input/grey_frames.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {

// The input as Pass 1 reads it: its video decoder with as many threads as
// FFmpeg picks (at most `thread_limit` unless 0), and the grey converter of
// its pictures. Initialises FFmpeg first.
struct AnalysisInput {
    VideoInput input;
    GreyConverter converter;
};

Result<AnalysisInput> open_analysis_input(const std::string& path, std::uint32_t thread_limit = 0);

struct AnalysedFrameLoop {
    dravel::DravelAnalyser& engine;
    // Whether every map the engine has handed its sink so far is stored.
    std::function<Status()> maps_stored;
    // Sees each frame before the engine does (none when empty); its error
    // ends the loop before the engine takes the frame.
    GreyFrameHandler see;
    // Told once the engine has taken the frame and its map is stored (none
    // when empty).
    std::function<void()> analysed;
};

Status for_each_analysed_frame(VideoInput& input, GreyConverter& converter,
                               const PacketSource& packets, const AnalysedFrameLoop& loop);

}  // namespace vantor::pipeline
