/*
 * Turns encoder choices into plain values and text: seconds become a frame count, the frame count
 * or the scene-key cap becomes x264 parameters or a GOP size, and a summary becomes one printable
 * line. The result of keyint_frames is the interval that encoder_options and encoder_line expect,
 * with 0 meaning that no fixed interval was asked for. The functions share no state.
 */
#include "video/encoder/encoder_options.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/format.h>

#include "video/encoder/codec_table.hpp"
#include "video/encoder/x264_cpu.hpp"

namespace vantor::video {

std::uint32_t keyint_frames(float keyint_s, std::uint32_t rate_num, std::uint32_t rate_den)
{
    // The negated comparison also sends a NaN interval down this path, which keyint_s <= 0 would
    // let through.
    if (!(keyint_s > 0.0f))
        return 0;
    const float product = keyint_s * static_cast<float>(rate_num);
    // For 2 s at 30000/1001 this is 60000 / 1001 = 59.94, rounded to 60. A zero rate_den does not
    // trap in float: a positive product gives infinity, which saturates below, and 0 / 0 gives
    // NaN, which returns 0.
    const float frames = std::round(product / static_cast<float>(rate_den));
    if (std::isnan(frames) || frames < 0.0f)
        return 0;
    // The largest float below 2^32; anything above it does not fit.
    if (frames > 4294967040.0f)
        return UINT32_MAX;
    return static_cast<std::uint32_t>(frames);
}

namespace {

// A saturated interval (4294967295 frames) does not fit the int field; INT_MAX
// frames is just as far beyond any real input.
int as_gop_size(std::uint32_t frames)
{
    // The minimum is taken while both sides are unsigned, so the cast sees no value above INT_MAX.
    return static_cast<int>(std::min(frames, static_cast<std::uint32_t>(INT_MAX)));
}

}  // namespace

std::string aom_tile_layout(std::uint32_t width, std::uint32_t height)
{
    constexpr std::uint32_t one_superblock_px = 64;
    return fmt::format("{}x{}", width > one_superblock_px ? 2 : 1,
                       height > one_superblock_px ? 2 : 1);
}

EncoderOptions encoder_options(std::string_view encoder_name, double crf,
                               std::uint32_t keyint_frames, float epsilon, std::uint32_t kmax,
                               std::uint32_t width, std::uint32_t height,
                               std::optional<float> aq_strength, int cpu_flags, bool stitchable)
{
    const std::uint32_t cap = std::max<std::uint32_t>(kmax, 1);
    const bool scene_keys = epsilon > 0.0f;
    const bool fixed_keys = !scene_keys && keyint_frames > 0;

    EncoderOptions out;
    const CodecFacts* codec = codec_for_encoder(encoder_name);
    if (codec == nullptr)
        return out;
    if (codec->codec == VideoCodec::h264) {
        out.named = {{"preset", "fast"}, {"crf", fmt::format("{}", crf)}, {"aq-mode", "1"}};
        if (aq_strength)
            out.named.emplace_back("aq-strength", fmt::format("{}", *aq_strength));
        // Stays empty when no part below applies, and then x264-params is not set at all. Each
        // later part adds a colon only if something precedes it, as in
        // keyint=60:min-keyint=60:scenecut=0:stitchable=1.
        std::string params;
        // min-keyint=1 leaves room for forced key frames at any distance up to the cap, while
        // scenecut=0 keeps x264 from placing its own.
        if (scene_keys)
            params = fmt::format("keyint={}:min-keyint=1:scenecut=0", cap);
        else if (fixed_keys)
            params =
                fmt::format("keyint={}:min-keyint={}:scenecut=0", keyint_frames, keyint_frames);
        if (stitchable)
            params += fmt::format("{}stitchable=1", params.empty() ? "" : ":");
        if (const auto sets = x264_asm_override(cpu_flags))
            params += fmt::format("{}asm={}", params.empty() ? "" : ":", *sets);
        if (!params.empty())
            out.named.emplace_back("x264-params", std::move(params));
    } else {
        // Every table entry other than H.264 lands here; aq_strength, cpu_flags and stitchable
        // have no effect on this path.
        out.named = {{"crf", fmt::format("{}", crf)},
                     {"cpu-used", "4"},
                     {"row-mt", "1"},
                     {"tiles", aom_tile_layout(width, height)},
                     {"aom-params", "enable-qm=1"}};
        if (scene_keys || fixed_keys)
            out.gop_size = as_gop_size(scene_keys ? cap : keyint_frames);
    }
    return out;
}

std::string encoder_line(const EncoderSummary& s)
{
    // Epsilon is tested before the interval, the same precedence as in encoder_options, so the
    // line names the policy in force.
    if (s.epsilon > 0.0f)
        return fmt::format(
            "Encoder: {} {}x{}, crf={}, Alg1 epsilon={:.2f} kmax={}f, time_base={}/{}",
            s.encoder_name, s.width, s.height, s.crf, s.epsilon, s.kmax, s.time_base_num,
            s.time_base_den);
    if (s.keyint_frames > 0)
        return fmt::format("Encoder: {} {}x{}, crf={}, keyint={}f ({:.1f}s), time_base={}/{}",
                           s.encoder_name, s.width, s.height, s.crf, s.keyint_frames, s.keyint_s,
                           s.time_base_num, s.time_base_den);
    return fmt::format("Encoder: {} {}x{}, crf={}, keyint=auto, time_base={}/{}", s.encoder_name,
                       s.width, s.height, s.crf, s.time_base_num, s.time_base_den);
}

std::int64_t frame_step_ticks(int time_base_num, int time_base_den, std::uint32_t rate_num,
                              std::uint32_t rate_den)
{
    // Widening before the multiplication keeps 32-bit products from wrapping. A 1/90000 time base
    // at 30000/1001 gives 90090000 / 30000 = 3003 ticks.
    const std::int64_t ticks = std::int64_t{time_base_den} * std::int64_t{rate_den};
    const std::int64_t per = std::int64_t{time_base_num} * std::int64_t{rate_num};
    if (per == 0)
        return 0;
    return ticks / per;
}

}  // namespace vantor::video
