// The immutable configuration of one conversion, derived once from the command
// line and read by the driver and every stage. Stages that adjust a value
// (auto-tune) keep their own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dravel/analysis/interlace_mode.hpp"
#include "metrics/metric.hpp"
#include "target/quality_target.hpp"
#include "video/container/stream_carriage.hpp"

namespace vantor::pipeline {

struct ConvertSettings {
    std::string input;
    std::string output;                      // resolved output path
    std::string encoder_name;                // "libx264" or "libaom-av1"
    std::optional<std::string> dravel_path;  // absent: derived from `output`
    std::string temp_dir;                    // where the maps are kept; empty: TMPDIR, else /tmp
    double crf = 23.0;                       // resolved, never 0
    float strength = 0.15f;
    float threshold_ratio = 1.0f;
    float keyint = 0.0f;  // seconds
    float adaptive_range = 0.67f;
    float epsilon = 0.0f;
    std::uint32_t kmax = 300;
    std::uint16_t block_size = 8;  // 4 or 8
    bool pass1_only = false;
    bool adaptive = false;
    bool temporal = false;
    bool auto_tune = false;
    bool balanced = false;  // square-root scale, offsets centred per frame
    std::uint8_t dravel_mode = 0;
    dravel::InterlaceMode interlace_mode = dravel::InterlaceMode::off;
    std::uint32_t encoder_threads = 0;  // 0: the encoder picks one per core
    // Threads of a segment's Pass 1 decoder; 0: as many as FFmpeg picks for
    // the machine. Segments analysed side by side share the cores instead.
    std::uint32_t segment_decoder_threads = 0;
    video::CarriageChoices carriage{};  // what of the input's other streams is left out
    // Measured on the finished output against the input for the result
    // report; none: nothing is measured.
    std::optional<metrics::Metric> measure{};
    // Each segment encoded at the CRF whose encode reaches this quality with
    // the fewest bits (crf is then only where a search starts from); none:
    // every frame at crf.
    std::optional<target::QualityTarget> target{};
};

}  // namespace vantor::pipeline
