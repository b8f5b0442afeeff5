/*
 * Pins the pure text and number helpers around the video encoder: seconds turned into a key-frame
 * distance, the option list for each codec, the tile layout, the summary line and the length of a
 * frame in ticks. Most tests walk a table of rows, call one function per row and compare the exact
 * result, so a change of rounding, order or wording shows up at once. The helpers chain in use:
 * keyint_frames gives the count that encoder_options and the summary take, and epsilon and kmax
 * compete with that count for the key-frame policy. No media is opened here.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "video/encoder/encoder_options.hpp"

namespace vantor::video {
namespace {

using Named = std::vector<std::pair<std::string, std::string>>;

TEST(KeyintFrames, converts_seconds_at_the_frame_rate_with_rounding_and_saturation)
{
    // The frame rate is the fraction num/den, and the result is round(keyint_s * num / den) held
    // within 0 to UINT32_MAX.
    struct Case {
        float keyint_s;
        std::uint32_t num;
        std::uint32_t den;
        std::uint32_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rows cover rounding in both directions, then input that has no usable frame count. NaN, zero
    // and negative products all give 0, which encoder_options treats as no interval. The last row
    // is 50 / 4294967295, far below one half, so it gives 0 as well.
    const Case cases[] = {
        {2.0f, 24, 1, 48},
        {2.0f, 25, 1, 50},
        {2.0f, 30000, 1001, 60},      // 59.94 rounds up
        {0.01f, 25, 1, 0},            // 0.25 rounds to nothing
        {0.1f, 25, 1, 3},             // 2.5 in single precision rounds away from zero
        {0.02f, 25, 1, 1},            // 0.5 exactly: half away from zero
        {2.0f, 0, 0, 0},              // 0/0 is NaN
        {30.0f, 30, 0, UINT32_MAX},   // infinite quotient saturates
        {1.0e9f, 30, 1, UINT32_MAX},  // finite but beyond u32
        {0.0f, 25, 1, 0},
        {-1.0f, 25, 1, 0},
        {nan, 25, 1, 0},
        {2.0f, 25, 0xFFFFFFFFu, 0},  // tiny positive quotient
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyint_frames(c.keyint_s, c.num, c.den), c.expected)
            << c.keyint_s << " s at " << c.num << "/" << c.den;
}

// The order of the two operations is part of the contract, because in single precision it decides
// the result when the quotient lies on a half.
TEST(KeyintFrames, multiplies_before_dividing_in_single_precision)
{
    // 0.7f * 15 is 10.5f and 10.5f / 7 is 1.5f, which rounds to 2; taking
    // 15 / 7 first lands just below 1.5 and would give 1.
    EXPECT_EQ(keyint_frames(0.7f, 15, 7), 2u);
}

TEST(EncoderOptions, libx264_key_frame_rows)
{
    // The distance arrives in frames, while epsilon above zero hands the key frames to the caller
    // and leaves kmax as the cap.
    struct Case {
        std::uint32_t keyint_frames;
        float epsilon;
        std::uint32_t kmax;
        const char* x264_params;  // nullptr: no key-frame option
    };
    // A positive epsilon replaces the fixed distance: with 48 frames, epsilon 2.5 and kmax 300 the
    // text says keyint=300 and not 48. Zero, negative and NaN epsilon count as off, and with a
    // distance of 0 no key-frame option is written at all. Scene cuts are off in both policies.
    const Case cases[] = {
        {48, 0.0f, 300, "keyint=48:min-keyint=48:scenecut=0"},
        {48, 2.5f, 300, "keyint=300:min-keyint=1:scenecut=0"},  // epsilon wins
        {0, 1.0f, 0, "keyint=1:min-keyint=1:scenecut=0"},       // kmax 0 counts as 1
        {0, 0.0f, 300, nullptr},
        {0, -1.0f, 300, nullptr},
        {0, std::numeric_limits<float>::quiet_NaN(), 300, nullptr},
    };
    for (const Case& c : cases) {
        const EncoderOptions options =
            encoder_options("libx264", 23, c.keyint_frames, c.epsilon, c.kmax, 1920, 1080);
        // The comparison covers order too: preset, crf, aq-mode, and the x264-params entry last.
        Named expected = {{"preset", "fast"}, {"crf", "23"}, {"aq-mode", "1"}};
        if (c.x264_params != nullptr)
            expected.emplace_back("x264-params", c.x264_params);
        EXPECT_EQ(options.named, expected) << c.keyint_frames << " " << c.epsilon;
        // libx264 gets its distances through the x264-params text, so the codec context field
        // stays unset and the two cannot disagree.
        EXPECT_FALSE(options.gop_size.has_value());
    }
}

TEST(EncoderOptions, an_aq_strength_follows_libx264s_aq_mode_and_libaom_ignores_it)
{
    // The strength is written as the short text 0.7. Widening 0.7f to double and printing all its
    // digits would give 0.699999988 and fail here.
    const EncoderOptions x264 = encoder_options("libx264", 23, 48, 0.0f, 300, 1920, 1080, 0.7f);
    EXPECT_EQ(x264.named, (Named{{"preset", "fast"},
                                 {"crf", "23"},
                                 {"aq-mode", "1"},
                                 {"aq-strength", "0.7"},
                                 {"x264-params", "keyint=48:min-keyint=48:scenecut=0"}}));
    // Unset, x264 keeps its own strength: the option list is the plain one.
    EXPECT_EQ(encoder_options("libx264", 23, 0, 0.0f, 300, 1920, 1080, std::nullopt).named,
              (Named{{"preset", "fast"}, {"crf", "23"}, {"aq-mode", "1"}}));
    // With libaom a given strength leaves the list equal to the one made without the argument.
    EXPECT_EQ(encoder_options("libaom-av1", 35, 0, 0.0f, 300, 1920, 1080, 0.7f).named,
              encoder_options("libaom-av1", 35, 0, 0.0f, 300, 1920, 1080).named);
}

TEST(EncoderOptions, a_fractional_crf_reaches_libx264_as_its_shortest_decimal)
{
    // A searched CRF lies on a quarter-step grid; whole numbers keep their old text.
    const struct {
        // Quarter steps are exact in binary, so the expected text has no rounding in it. 23.0 has
        // to print as 23, without a trailing point or zero.
        double crf;
        const char* text;
    } cases[] = {{23.0, "23"}, {23.25, "23.25"}, {27.5, "27.5"}, {0.75, "0.75"}};
    for (const auto& c : cases) {
        // Index 1 relies on crf coming right after preset in the libx264 list.
        const Named named = encoder_options("libx264", c.crf, 0, 0.0f, 300, 64, 64).named;
        EXPECT_EQ(named[1], (std::pair<std::string, std::string>{"crf", c.text})) << c.crf;
    }
}

TEST(EncoderOptions, libaom_carries_key_frame_distances_on_the_codec_context)
{
    // The list for a picture with room for two tiles each way. It holds no key-frame entry, and
    // every row below compares against it unchanged.
    const Named base = {{"crf", "35"},
                        {"cpu-used", "4"},
                        {"row-mt", "1"},
                        {"tiles", "2x2"},
                        {"aom-params", "enable-qm=1"}};
    struct Case {
        std::uint32_t keyint_frames;
        float epsilon;
        std::uint32_t kmax;
        std::optional<int> gop_size;
    };
    // The context field is a signed int, so distances above INT_MAX are clamped: 2147483648 gives
    // 2147483647 where a plain conversion would turn negative. The same clamp applies to kmax when
    // epsilon is on, and kmax 0 becomes 1. Without either policy the value stays unset.
    const Case cases[] = {
        {50, 0.0f, 300, 50},
        {50, 2.5f, 300, 300},
        {0, 1.0f, 0, 1},
        {0, 0.0f, 300, std::nullopt},
        {static_cast<std::uint32_t>(INT_MAX), 0.0f, 300, INT_MAX},
        {static_cast<std::uint32_t>(INT_MAX) + 1u, 0.0f, 300, INT_MAX},
        {UINT32_MAX, 0.0f, 300, INT_MAX},
        {0, 1.0f, UINT32_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        const EncoderOptions options =
            encoder_options("libaom-av1", 35, c.keyint_frames, c.epsilon, c.kmax, 1920, 1080);
        EXPECT_EQ(options.named, base);
        EXPECT_EQ(options.gop_size, c.gop_size) << c.keyint_frames << " " << c.epsilon;
    }
}

TEST(EncoderOptions, libaom_uses_fewer_tiles_where_the_picture_has_no_room)
{
    // A side longer than 64 gets two tiles, and 64 or less gets one. The first number follows the
    // width and the second the height, so 64x1080 gives 1x2 and 1920x64 gives 2x1.
    const struct {
        std::uint32_t width;
        std::uint32_t height;
        const char* tiles;
    } cases[] = {
        {1920, 1080, "2x2"}, {65, 65, "2x2"}, {64, 1080, "1x2"},
        {1920, 64, "2x1"},   {64, 48, "1x1"}, {1, 1, "1x1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aom_tile_layout(c.width, c.height), c.tiles) << c.width << "x" << c.height;
        const EncoderOptions options =
            encoder_options("libaom-av1", 35, 0, 0.0f, 300, c.width, c.height);
        // The size check is fatal because the next line indexes entry 3, which would be out of
        // range in a shorter list.
        ASSERT_EQ(options.named.size(), 5u);
        EXPECT_EQ(options.named[3], (std::pair<std::string, std::string>{"tiles", c.tiles}));
    }
}

TEST(EncoderOptions, other_encoders_get_nothing)
{
    // A distance and an epsilon are both passed, yet an encoder name without rules of its own
    // yields neither options nor a context distance.
    const EncoderOptions options = encoder_options("mpeg4", 23, 48, 1.0f, 300, 1920, 1080);
    EXPECT_TRUE(options.named.empty());
    EXPECT_FALSE(options.gop_size.has_value());
}

TEST(EncoderLine, shows_the_key_frame_policy_that_applies)
{
    // One summary is changed step by step, so each expectation depends on the assignments before
    // it. Both policies are set at first, which shows that epsilon is the one reported.
    EncoderSummary s{.encoder_name = "libx264",
                     .width = 1920,
                     .height = 1080,
                     .crf = "23",
                     .keyint_s = 2.0f,
                     .keyint_frames = 48,
                     .epsilon = 2.5f,
                     .kmax = 300,
                     .time_base_num = 1,
                     .time_base_den = 12800};
    EXPECT_EQ(encoder_line(s),
              "Encoder: libx264 1920x1080, crf=23, Alg1 epsilon=2.50 kmax=300f, time_base=1/12800");
    // The line shows kmax as given, 0f, although encoder_options raises 0 to 1 before it reaches
    // the encoder.
    s.epsilon = 1.0f;
    s.kmax = 0;
    EXPECT_EQ(encoder_line(s),
              "Encoder: libx264 1920x1080, crf=23, Alg1 epsilon=1.00 kmax=0f, time_base=1/12800");
    // With epsilon off, the fixed distance is shown in frames first and then in seconds.
    s.epsilon = 0.0f;
    EXPECT_EQ(encoder_line(s),
              "Encoder: libx264 1920x1080, crf=23, keyint=48f (2.0s), time_base=1/12800");
    // The frame count decides, not the seconds: keyint_s is still 2.0 here and the line says auto.
    s.keyint_frames = 0;
    s.encoder_name = "libaom-av1";
    s.crf = "35";
    // The time base is printed as it stands, sign included, without being reduced or checked.
    s.time_base_num = -1;
    s.time_base_den = 25;
    EXPECT_EQ(encoder_line(s),
              "Encoder: libaom-av1 1920x1080, crf=35, keyint=auto, time_base=-1/25");
}

TEST(FrameStep, is_one_frame_in_ticks_of_the_time_base)
{
    // One frame lasts rate_den / rate_num seconds, so its length in ticks is tb_den * rate_den /
    // (tb_num * rate_num), cut to a whole number.
    struct Case {
        int tb_num;
        int tb_den;
        std::uint32_t rate_num;
        std::uint32_t rate_den;
        std::int64_t expected;
    };
    // For 30000/1001 fps in 1/90000 this is 90000 * 1001 / 30000 = 3003. A zero in either the rate
    // or the time base numerator gives 0, meaning the step is unknown. The last row is 2^63 - 2^32
    // - 2^31 + 1, which just fits a signed 64-bit result, so the products must be taken in 64
    // bits.
    const Case cases[] = {
        {1, 15360, 30, 1, 512},
        {1, 600, 24, 1, 25},
        {1, 1000, 25, 1, 40},
        {1, 90000, 30000, 1001, 3003},
        {1, 1000, 30000, 1001, 33},  // 33.366 truncates
        {1, 1000, 0, 1, 0},          // no frame rate
        {0, 1000, 25, 1, 0},
        {1, 1000, 25, 0, 0},  // 0/0 frame rate
        {1, INT_MAX, 1, UINT32_MAX, std::int64_t{INT_MAX} * std::int64_t{UINT32_MAX}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_step_ticks(c.tb_num, c.tb_den, c.rate_num, c.rate_den), c.expected)
            << c.tb_num << "/" << c.tb_den << " at " << c.rate_num << "/" << c.rate_den;
}

}  // namespace
}  // namespace vantor::video
