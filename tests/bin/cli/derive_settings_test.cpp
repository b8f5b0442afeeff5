/*
 * Checks how the options of the command line become the settings of a conversion run. The first
 * test goes through parse_command_line; the others build a Cli by hand with designated
 * initializers, so an option that a case does not name keeps its member default. Each Cli goes to
 * derive_settings, and the fields of the returned ConvertSettings are compared. Where words or
 * numbers are mapped, the cases stand in a table, with a loop that prints the failing input. The
 * tests share no state and can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bin/cli/cli_options.hpp"
#include "bin/cli/derive_settings.hpp"
#include "metrics/metric.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::cli {
namespace {

TEST(DeriveSettings, defaults_from_the_parser_give_the_documented_run)
{
    const auto parsed = parse_command_line({"clips/talk.mkv"});
    // The parser returns a variant. The assertion ends the test here if it holds something other
    // than a Cli, because std::get would then throw.
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    const pipeline::ConvertSettings s = derive_settings(std::get<Cli>(parsed));
    EXPECT_EQ(s.input, "clips/talk.mkv");
    EXPECT_EQ(s.output, "talk_vantor.mp4");
    EXPECT_EQ(s.encoder_name, "libx264");
    EXPECT_EQ(s.dravel_path, std::nullopt);
    EXPECT_EQ(s.crf, 23u);
    // Exact comparison works because the value is passed on without arithmetic and the literal is
    // a float too. A double 0.15 would differ from the float.
    EXPECT_EQ(s.strength, 0.15f);
    EXPECT_EQ(s.threshold_ratio, 1.0f);
    EXPECT_EQ(s.keyint, 0.0f);
    EXPECT_EQ(s.adaptive_range, 0.67f);
    EXPECT_EQ(s.epsilon, 0.0f);
    EXPECT_EQ(s.kmax, 300u);
    EXPECT_EQ(s.block_size, 8);
    EXPECT_FALSE(s.pass1_only || s.adaptive || s.temporal || s.auto_tune);
    EXPECT_EQ(s.dravel_mode, 0);
    EXPECT_EQ(s.interlace_mode, dravel::InterlaceMode::off);
    EXPECT_EQ(s.encoder_threads, 0u);                 // automatic
    EXPECT_EQ(s.carriage, video::CarriageChoices{});  // every stream carried
    // The line above compares with a default CarriageChoices and would still pass if those
    // defaults changed. This one fixes the defaults themselves as true.
    EXPECT_TRUE(s.carriage.subtitles && s.carriage.data && s.carriage.extra_video);
    EXPECT_EQ(s.measure, std::nullopt);  // nothing measured
}

TEST(DeriveSettings, measure_names_the_metric_of_the_report)
{
    // The plain words psnr and ssim select the metrics with the _y suffix, and vmaf and vmaf-neg
    // must stay two different metrics.
    const std::vector<std::pair<std::string, metrics::Metric>> cases = {
        {"psnr", metrics::Metric::psnr_y},
        {"ssim", metrics::Metric::ssim_y},
        {"vmaf", metrics::Metric::vmaf},
        {"vmaf-neg", metrics::Metric::vmaf_neg}};
    for (const auto& [name, metric] : cases)
        EXPECT_EQ(derive_settings(Cli{.input = "in.mp4", .measure = name}).measure, metric) << name;
}

TEST(DeriveSettings, a_target_takes_the_encoders_crf_range_unless_bounded_and_is_measured)
{
    const pipeline::ConvertSettings plain =
        derive_settings(Cli{.input = "in.mp4", .target = "vmaf=93"});
    ASSERT_TRUE(plain.target.has_value());
    // The text splits at the equals sign into metric and value. The last two numbers are the CRF
    // bounds, here the whole range 0 to 51 because neither the codec nor a bound was given.
    EXPECT_EQ(*plain.target, (target::QualityTarget{metrics::Metric::vmaf, 93.0, 0.0, 51.0}));
    // No measure was asked for, so the target's own metric is measured.
    EXPECT_EQ(plain.measure, metrics::Metric::vmaf);
    EXPECT_TRUE(plain.balanced);  // the mapping that needs the fewest bits for a target
    EXPECT_EQ(plain.strength, qp::balanced_default_strength);
    Cli chosen{.input = "in.mp4", .strength = 0.3f, .target = "psnr=40"};
    // A hand-built Cli does not raise this flag when .strength is set, so it has to be set here.
    // It alone tells a strength the user chose from a default one.
    chosen.strength_given = true;
    EXPECT_FALSE(derive_settings(chosen).balanced);
    // The temporal option also keeps a target from switching the balanced mapping on, even with no
    // strength given.
    EXPECT_FALSE(
        derive_settings(Cli{.input = "in.mp4", .temporal = true, .target = "psnr=40"}).balanced);

    // Measure and target name different metrics on purpose, so that a mix-up of the two shows. The
    // given minimum replaces only the lower bound: the range becomes 20 to 63, where 63 is the
    // upper end for AV1.
    const pipeline::ConvertSettings av1 = derive_settings(Cli{.input = "in.mp4",
                                                              .codec = "av1",
                                                              .measure = "psnr",
                                                              .target = "ssim=0.98",
                                                              .min_crf = 20.0f});
    ASSERT_TRUE(av1.target.has_value());
    EXPECT_EQ(*av1.target, (target::QualityTarget{metrics::Metric::ssim_y, 0.98, 20.0, 63.0}));
    EXPECT_EQ(av1.measure, metrics::Metric::psnr_y);  // asked for, so kept

    EXPECT_FALSE(derive_settings(Cli{.input = "in.mp4"}).target.has_value());
}

TEST(DeriveSettings, each_leave_out_option_clears_its_own_choice_only)
{
    struct Case {
        Cli cli;
        video::CarriageChoices expected;
    };
    // Members left out of the expected choices keep their default, true. The first three rows
    // therefore also require that the two other choices stay set.
    const Case cases[] = {
        {{.input = "in.mp4", .no_subtitles = true}, {.subtitles = false}},
        {{.input = "in.mp4", .no_data = true}, {.data = false}},
        {{.input = "in.mp4", .no_extra_video = true}, {.extra_video = false}},
        {{.input = "in.mp4", .no_subtitles = true, .no_data = true, .no_extra_video = true},
         {.subtitles = false, .data = false, .extra_video = false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(derive_settings(c.cli).carriage, c.expected);
}

TEST(DeriveSettings, codec_name_chooses_the_encoder_and_its_default_crf)
{
    struct Case {
        std::string codec;
        std::uint32_t crf;
        std::string encoder;
        // The CRF after defaults are filled in. A crf of 0 asks for the encoder's default, 23 for
        // libx264 and 35 for libaom-av1; any other value is kept.
        std::uint32_t resolved_crf;
    };
    // Names are compared whole and without regard to case. A space on either side or a missing
    // last letter is enough to miss, and a name that matches nothing gets libx264 with that
    // encoder's default CRF rather than an error. The last row holds the largest 32-bit value,
    // which must come through without a cap.
    const std::vector<Case> cases = {
        {"h264", 0, "libx264", 23},
        {"av1", 0, "libaom-av1", 35},
        {"AV1", 0, "libaom-av1", 35},
        {"Av1", 0, "libaom-av1", 35},
        {"AV1", 30, "libaom-av1", 30},
        {"LIBAOM", 0, "libaom-av1", 35},
        {"LibAom-AV1", 0, "libaom-av1", 35},
        {"hevc", 0, "libx264", 23},
        {"hevc", 18, "libx264", 18},
        {"", 0, "libx264", 23},
        {" av1", 0, "libx264", 23},
        {"av1 ", 0, "libx264", 23},
        {"libaom-av", 0, "libx264", 23},
        // Full-width letters lower-case to full-width letters, not to ASCII.
        {"\uFF21\uFF36\uFF11", 0, "libx264", 23},
        // U+0130 lower-cases to "i" plus a combining dot, so this is not "libaom".
        {"L\u0130BAOM", 0, "libx264", 23},
        // Bytes that are not UTF-8 never match, and never crash the lower-casing.
        {"AV1\xff", 0, "libx264", 23},
        {"\xc3", 0, "libx264", 23},
        {"h264", 4294967295u, "libx264", 4294967295u},
    };
    for (const auto& test : cases) {
        const auto s =
            derive_settings(Cli{.input = "in.mp4", .codec = test.codec, .crf = test.crf});
        EXPECT_EQ(s.encoder_name, test.encoder) << "codec [" << test.codec << "]";
        EXPECT_EQ(s.crf, test.resolved_crf) << "codec [" << test.codec << "] crf " << test.crf;
    }
}

TEST(DeriveSettings, default_output_is_the_input_stem_in_the_current_directory)
{
    // Only the last extension goes, so archive.tar.gz keeps .tar, and a leading dot does not start
    // an extension, so .hidden stays whole. Inputs that end in a slash have no file name. For "."
    // and ".." std::filesystem returns the name itself as the stem, so these need the fallback to
    // "output" as a case of their own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"movie", "movie_vantor.mp4"},
        {"movie.mp4", "movie_vantor.mp4"},
        {"clips/talk.mkv", "talk_vantor.mp4"},
        {"/abs/dir/clip.webm", "clip_vantor.mp4"},
        {"archive.tar.gz", "archive.tar_vantor.mp4"},
        {"dir.v2/movie", "movie_vantor.mp4"},
        {".hidden", ".hidden_vantor.mp4"},
        {"dir/.hidden", ".hidden_vantor.mp4"},
        {".hidden.mkv", ".hidden_vantor.mp4"},
        {"name.", "name_vantor.mp4"},
        {"caf\u00e9.mkv", "caf\u00e9_vantor.mp4"},
        {"..", "output_vantor.mp4"},
        {"clips/..", "output_vantor.mp4"},
        {".", "output_vantor.mp4"},
        {"clips/", "output_vantor.mp4"},
        {"/", "output_vantor.mp4"},
        {"", "output_vantor.mp4"},
        // A stem that is not text falls back as well.
        {"bad\xff.mkv", "output_vantor.mp4"},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(derive_settings(Cli{.input = input}).output, output) << "input [" << input << "]";
}

TEST(DeriveSettings, explicit_paths_are_used_unchanged)
{
    // No part of a given path is normalised: the leading "..", the space and the .mkv extension
    // all stay.
    const auto s = derive_settings(
        Cli{.input = "a/in.mp4", .output = "../out dir/x.mkv", .dravel = "maps.bin"});
    EXPECT_EQ(s.input, "a/in.mp4");
    EXPECT_EQ(s.output, "../out dir/x.mkv");
    EXPECT_EQ(s.dravel_path, "maps.bin");
}

TEST(DeriveSettings, block_size_is_four_only_for_exactly_four)
{
    // There is no rounding to the nearest size: 3 and 5 lie next to 4 and still give 8, and so do
    // 0, 16 and the largest 16-bit value.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> cases = {
        {4, 4}, {8, 8}, {16, 8}, {0, 8}, {3, 8}, {5, 8}, {65535, 8}};
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(derive_settings(Cli{.input = "in.mp4", .block_size = given}).block_size, expected)
            << given;
}

TEST(DeriveSettings, interlace_words_map_to_modes_only_when_interlaced)
{
    struct Case {
        bool interlaced;
        std::string type;
        dravel::InterlaceMode mode;
    };
    constexpr auto off = dravel::InterlaceMode::off;
    constexpr auto v2 = dravel::InterlaceMode::v2_spatial;
    constexpr auto v3 = dravel::InterlaceMode::v3_temporal;
    constexpr auto v4 = dravel::InterlaceMode::v4_decay;
    // Without the interlaced flag the word has no effect. With it, a word that is not recognised,
    // the empty one included, selects v2_spatial. Case does not matter, but a leading space or a
    // stray byte prevents the match, so " v4" gives v2 and not v4.
    const std::vector<Case> cases = {
        {false, "v2", off},  {false, "v4", off},     {false, "temporal", off},
        {true, "v2", v2},    {true, "2", v2},        {true, "spatial", v2},
        {true, "", v2},      {true, "v5", v2},       {true, "v3", v3},
        {true, "3", v3},     {true, "temporal", v3}, {true, "TEMPORAL", v3},
        {true, "V3", v3},    {true, "v4", v4},       {true, "4", v4},
        {true, "decay", v4}, {true, "DECAY", v4},    {true, "Decay", v4},
        {true, " v4", v2},   {true, "v4\xff", v2},
    };
    for (const auto& test : cases) {
        const auto s = derive_settings(
            Cli{.input = "in.mp4", .interlaced = test.interlaced, .interlace_type = test.type});
        EXPECT_EQ(s.interlace_mode, test.mode) << test.interlaced << " [" << test.type << "]";
    }
}

TEST(DeriveSettings, balanced_has_its_own_default_strength_and_a_given_strength_wins)
{
    struct Case {
        bool balanced;
        bool strength_given;
        float strength;
        float expected;
    };
    // The same 0.15 leads to two results under balanced: it is replaced when strength_given is
    // false and kept when it is true. The value alone therefore cannot decide, and derive_settings
    // has to look at the flag.
    const std::vector<Case> cases = {
        {false, false, 0.15f, 0.15f},
        {true, false, 0.15f, qp::balanced_default_strength},
        // The user typed the designed default: it is still the user's choice.
        {true, true, 0.15f, 0.15f},
        {true, true, 0.3f, 0.3f},
        {false, true, 0.05f, 0.05f},
    };
    for (const auto& test : cases) {
        const auto s = derive_settings(Cli{.input = "in.mp4",
                                           .strength = test.strength,
                                           .balanced = test.balanced,
                                           .strength_given = test.strength_given});
        EXPECT_EQ(s.strength, test.expected) << test.balanced << " " << test.strength_given;
        // Without a target the flag is copied as it is. A given strength keeps a target from
        // switching balanced on, but does not switch off a balanced that was asked for.
        EXPECT_EQ(s.balanced, test.balanced);
    }
}

TEST(DeriveSettings, other_values_are_copied_without_range_limits)
{
    // Each value differs from what the first test expects of a default run, so a field that is not
    // copied shows up. Several are far outside a useful range, which proves that derive_settings
    // does not clamp them.
    const Cli cli{.input = "in.mp4",
                  .strength = -3.5f,
                  .threshold_ratio = 1e30f,
                  .dravel_mode = 200,
                  .keyint = -1.0f,
                  .pass1_only = true,
                  .adaptive = true,
                  .adaptive_range = 7.0f,
                  .temporal = true,
                  .auto_tune = true,
                  .epsilon = 2.75f,
                  .kmax = 0,
                  .threads = 3};
    const auto s = derive_settings(cli);
    // strength_given is not set here, yet the value survives: only balanced replaces a strength
    // that was not given.
    EXPECT_EQ(s.strength, -3.5f);
    EXPECT_EQ(s.threshold_ratio, 1e30f);
    EXPECT_EQ(s.dravel_mode, 200);
    EXPECT_EQ(s.keyint, -1.0f);
    EXPECT_TRUE(s.pass1_only);
    EXPECT_TRUE(s.adaptive);
    EXPECT_EQ(s.adaptive_range, 7.0f);
    EXPECT_TRUE(s.temporal);
    EXPECT_TRUE(s.auto_tune);
    EXPECT_EQ(s.epsilon, 2.75f);
    EXPECT_EQ(s.kmax, 0u);
    EXPECT_EQ(s.encoder_threads, 3u);
}

}  // namespace
}  // namespace vantor::cli
