// The pure half of opening the video encoder: the key-frame interval in frames,
// the named encoder options and key-frame fields of the codec context, the
// one-line summary printed after the header, and the frame duration in ticks.
// No FFmpeg here, so every text and number is checked without media.
//
// Invariants: options come out in the order they must be set; numbers are
// plain decimal text; epsilon > 0 (the scene-change key frames) always wins
// over a fixed interval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::video {

// keyint seconds at num/den frames per second as a frame count: keyint * num
// / den in single precision (multiply first), rounded half away from zero and
// saturated to u32 (NaN and negative -> 0, beyond the range -> 4294967295).
// 0 when keyint <= 0, which leaves the interval to the encoder.
std::uint32_t keyint_frames(float keyint_s, std::uint32_t rate_num, std::uint32_t rate_den);

struct EncoderOptions {
    // Named options, to be set in this order.
    std::vector<std::pair<std::string, std::string>> named;
    // When set, the codec context's gop_size and keyint_min both take this
    // value. libaom-av1 takes its key-frame distances only from these fields;
    // equal values pin the distance and turn its own scene-cut key frames off.
    // A distance beyond INT_MAX frames is cut to INT_MAX.
    std::optional<int> gop_size;
};

// libaom's tile layout: 2x2, except that a picture of 64 samples or less in
// one direction has room for only one tile that way (libaom refuses to open
// with more), so small pictures still encode.
std::string aom_tile_layout(std::uint32_t width, std::uint32_t height);

// The options for "libx264" or "libaom-av1" on a width x height picture; any
// other encoder gets none. K = max(kmax, 1) is the distance cap when epsilon > 0.
// A set aq_strength becomes libx264's "aq-strength" (shortest decimal text)
// right after its aq-mode; libaom-av1 has no such option and ignores it.
// cpu_flags are the processor's FFmpeg CPU flags (av_get_cpu_flags()): where
// x264_asm_override() says so, libx264's "x264-params" end with its "asm"
// list (see x264_cpu.hpp); 0 hands libx264 no list. `stitchable` asks
// libx264 for parameter sets that do not depend on the CRF ("stitchable"),
// so that encodes of segments at different CRFs share one header.
EncoderOptions encoder_options(std::string_view encoder_name, double crf,
                               std::uint32_t keyint_frames, float epsilon, std::uint32_t kmax,
                               std::uint32_t width, std::uint32_t height,
                               std::optional<float> aq_strength = std::nullopt, int cpu_flags = 0,
                               bool stitchable = false);

struct EncoderSummary {
    std::string_view encoder_name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string crf;  // as the line shows it
    float keyint_s = 0.0f;
    std::uint32_t keyint_frames = 0;
    float epsilon = 0.0f;
    std::uint32_t kmax = 0;
    int time_base_num = 0;
    int time_base_den = 1;
};

// "Encoder: ..." in the variant that matches the key-frame policy (no newline).
std::string encoder_line(const EncoderSummary& summary);

// Ticks of the time base per frame: (tb_den * rate_den) / (tb_num * rate_num)
// in i64, truncated toward zero; 0 when the divisor is 0.
std::int64_t frame_step_ticks(int time_base_num, int time_base_den, std::uint32_t rate_num,
                              std::uint32_t rate_den);

}  // namespace vantor::video
