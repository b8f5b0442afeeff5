/*
 * Checks how libavutil processor flags become libx264's "asm" setting, in three stages that build
 * on each other. Flags are first turned into a comma-separated list of names, then that list is
 * offered as an override only when an AVX-512 flag is present, and finally encoder_options places
 * it in the x264-params entry. The flag sets are fixed constants, so the results do not depend on
 * the machine running the tests.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include "video/encoder/encoder_options.hpp"
#include "video/encoder/x264_cpu.hpp"

namespace vantor::video {
namespace {

// The sets below are cumulative, each containing the one before. MMX and CMOV here, and AESNI in
// the next set, add no name to the expected lists.
constexpr int kSse2 =
    AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV;
constexpr int kSse42 = kSse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 |
                       AV_CPU_FLAG_SSE42 | AV_CPU_FLAG_AESNI;
constexpr int kAvx2 = kSse42 | AV_CPU_FLAG_AVX | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI1 |
                      AV_CPU_FLAG_BMI2 | AV_CPU_FLAG_AVX2;
// Carries two AVX-512 flags; the tests also use kAvx2 with AV_CPU_FLAG_AVX512 alone, since that
// one flag must be enough to trigger the override.
constexpr int kAvx512 = kAvx2 | AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL;

TEST(X264InstructionSets, names_the_processors_sets_and_never_avx512)
{
    struct Case {
        const char* processor;
        int flags;
        // Compared as a whole string, so order and the comma without a space count. Flags without
        // a name are dropped: in the Bulldozer row AVXSLOW leaves no trace, while SSE2SLOW in the
        // Athlon 64 row yields SSE2Slow.
        const char* names;
    };
    const Case cases[] = {
        {"AVX-512 (Zen 4, Ice Lake)", kAvx512,
         "MMX2,SSE,SSE2,SSE3,SSSE3,SSE4.1,SSE4.2,AVX,FMA3,BMI1,BMI2,AVX2"},
        {"AVX-512 F/BW/DQ/VL only (Skylake-X)", kAvx2 | AV_CPU_FLAG_AVX512,
         "MMX2,SSE,SSE2,SSE3,SSSE3,SSE4.1,SSE4.2,AVX,FMA3,BMI1,BMI2,AVX2"},
        {"AVX2 (Zen 3)", kAvx2, "MMX2,SSE,SSE2,SSE3,SSSE3,SSE4.1,SSE4.2,AVX,FMA3,BMI1,BMI2,AVX2"},
        {"AVX without AVX2 (Sandy Bridge)", kSse42 | AV_CPU_FLAG_AVX,
         "MMX2,SSE,SSE2,SSE3,SSSE3,SSE4.1,SSE4.2,AVX"},
        {"Bulldozer",
         kSse42 | AV_CPU_FLAG_AVX | AV_CPU_FLAG_XOP | AV_CPU_FLAG_FMA4 | AV_CPU_FLAG_AVXSLOW,
         "MMX2,SSE,SSE2,SSE3,SSSE3,SSE4.1,SSE4.2,AVX,XOP,FMA4"},
        {"SSE2, slow (Athlon 64)", kSse2 | AV_CPU_FLAG_SSE2SLOW | AV_CPU_FLAG_3DNOW,
         "MMX2,SSE,SSE2,SSE2Slow"},
        {"none", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string names = x264_instruction_sets(c.flags);
        EXPECT_EQ(names, c.names) << c.processor;
        // Independent of the table, so it still fails if a row's expected text is ever edited to
        // include an AVX-512 name.
        EXPECT_EQ(names.find("AVX512"), std::string::npos) << c.processor;
    }
}

TEST(X264InstructionSets, are_handed_over_only_on_a_processor_with_avx512)
{
    // The expected value is built from kAvx2: the AVX-512 flags decide that a list is handed over
    // but add nothing to it.
    EXPECT_EQ(x264_asm_override(kAvx512), std::optional<std::string>(x264_instruction_sets(kAvx2)));
    EXPECT_EQ(x264_asm_override(kAvx2 | AV_CPU_FLAG_AVX512),
              std::optional<std::string>(x264_instruction_sets(kAvx2)));
    // Absence is nullopt, not an empty string, even for flags of 0, whose list is empty.
    EXPECT_EQ(x264_asm_override(kAvx2), std::nullopt);
    EXPECT_EQ(x264_asm_override(kSse2), std::nullopt);
    EXPECT_EQ(x264_asm_override(0), std::nullopt);
}

TEST(X264InstructionSets, join_the_key_frame_parameters_for_libx264_only)
{
    using Named = std::vector<std::pair<std::string, std::string>>;
    const std::string sets = x264_instruction_sets(kAvx2);
    // A fixed interval and the instruction sets share one x264-params string.
    EXPECT_EQ(encoder_options("libx264", 23, 48, 0.0f, 300, 854, 480, std::nullopt, kAvx512).named,
              (Named{{"preset", "fast"},
                     {"crf", "23"},
                     {"aq-mode", "1"},
                     {"x264-params", "keyint=48:min-keyint=48:scenecut=0:asm=" + sets}}));
    // With a key-frame interval of 0 the keyint part disappears and asm= opens the string without
    // a leading colon. The entries are compared in order, so aq-strength must come before
    // x264-params.
    EXPECT_EQ(encoder_options("libx264", 23, 0, 0.0f, 300, 854, 480, 0.6f, kAvx512).named,
              (Named{{"preset", "fast"},
                     {"crf", "23"},
                     {"aq-mode", "1"},
                     {"aq-strength", "0.6"},
                     {"x264-params", "asm=" + sets}}));
    // Every width: AVX-512's propagation cost rounds unlike AVX2's at 1920 too.
    EXPECT_EQ(
        encoder_options("libx264", 23, 0, 0.0f, 300, 1920, 1080, std::nullopt, kAvx512).named,
        (Named{
            {"preset", "fast"}, {"crf", "23"}, {"aq-mode", "1"}, {"x264-params", "asm=" + sets}}));
    // Without AVX-512 and without a fixed interval, the x264-params entry is left out altogether
    // rather than passed empty.
    EXPECT_EQ(encoder_options("libx264", 23, 0, 0.0f, 300, 1920, 1080, std::nullopt, kAvx2).named,
              (Named{{"preset", "fast"}, {"crf", "23"}, {"aq-mode", "1"}}));
    // For another encoder the AVX-512 flags must change nothing: the result equals that of the
    // call relying on the default last two arguments.
    EXPECT_EQ(
        encoder_options("libaom-av1", 35, 0, 0.0f, 300, 854, 480, std::nullopt, kAvx512).named,
        encoder_options("libaom-av1", 35, 0, 0.0f, 300, 854, 480).named);
}

}  // namespace
}  // namespace vantor::video
