// What the output and the video encoder are opened with: the run's encoder
// choices and the facts of the input video stream found by the first pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "video/container/source_description.hpp"
#include "video/container/stream_carriage.hpp"

namespace vantor::video {

struct EncoderSettings {
    std::string output_path;  // the file written
    // The output's name as the user gave it: its extension chooses the
    // container and messages name it. Empty: output_path.
    std::string output_name;
    std::string encoder_name;  // "libx264" or "libaom-av1"
    // libx264 takes fractions of a CRF step; libaom-av1 whole numbers only.
    double crf = 23.0;
    // Shown instead of the CRF in the "Encoder:" line; empty: the CRF. A run
    // that searched a CRF per segment has no one CRF to show.
    std::string crf_label{};
    float keyint = 0.0f;   // seconds; <= 0 leaves the interval to the encoder
    float epsilon = 0.0f;  // > 0: the caller forces scene-change key frames
    std::uint32_t kmax = 300;
    // Encoder threads; 0 lets the encoder use one per core. Output bytes
    // depend on it, so a fixed count makes them the same on every machine.
    std::uint32_t threads = 0;
    // libx264's adaptive-quantisation strength; unset keeps x264's own (1.0).
    std::optional<float> aq_strength = std::nullopt;
    std::uint32_t width = 0;  // picture size found by Pass 1
    std::uint32_t height = 0;
    std::uint32_t frame_rate_num = 0;  // input avg_frame_rate as reported; den may be 0
    std::uint32_t frame_rate_den = 0;
    AVRational input_time_base{0, 1};  // the input video stream's time_base
    int input_video_index = -1;        // its index; -1: no stream to take tags from
    // Aspect, colour description, side data and pixel format for the output.
    SourceDescription source;
    // What of the input's other streams the output leaves out.
    CarriageChoices carriage{};
    // Segments encoded at different CRFs are joined under one header: the
    // encoder's parameter sets must not depend on the CRF.
    bool stitchable = false;
};

}  // namespace vantor::video
