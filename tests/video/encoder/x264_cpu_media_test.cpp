// libx264 itself reads the instruction-set lists the program builds: each
// must parse, switch on what the processor has and leave AVX-512 off.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
#include <x264.h>
}

#include "video/encoder/x264_cpu.hpp"

namespace vantor::video {
namespace {

struct ParsedSets {
    int status;
    std::uint32_t cpu;
};

// Starts from libx264's defaults and lets its own parser turn the comma-separated names into
// X264_CPU_* bits. A status of 0 means every name was recognised; after any other status the bits
// do not stand for the whole list, so the final check looks at status alone.
ParsedSets parse_in_libx264(const std::string& list)
{
    x264_param_t param;
    x264_param_default(&param);
    const int status = x264_param_parse(&param, "asm", list.c_str());
    return {status, param.cpu};
}

TEST(X264AsmList, every_list_parses_in_libx264_without_avx512)
{
    constexpr int sse42 = AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 |
                          AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 |
                          AV_CPU_FLAG_SSE42;
    constexpr int avx2 = sse42 | AV_CPU_FLAG_AVX | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI1 |
                         AV_CPU_FLAG_BMI2 | AV_CPU_FLAG_AVX2;
    struct Case {
        const char* processor;
        int flags;
        // Bits that must be set, not the full result. LZCNT and SSE2_IS_FAST are not names the
        // list spells out: libx264 derives them from the other names.
        std::uint32_t must_have;
    };
    const Case cases[] = {
        {"AVX-512", avx2 | AV_CPU_FLAG_AVX512,
         X264_CPU_AVX2 | X264_CPU_FMA3 | X264_CPU_BMI2 | X264_CPU_LZCNT | X264_CPU_SSE2_IS_FAST},
        {"AVX2", avx2, X264_CPU_AVX2 | X264_CPU_LZCNT},
        {"AVX", sse42 | AV_CPU_FLAG_AVX, X264_CPU_AVX | X264_CPU_SSE42},
        {"Bulldozer", sse42 | AV_CPU_FLAG_AVX | AV_CPU_FLAG_XOP | AV_CPU_FLAG_FMA4,
         X264_CPU_XOP | X264_CPU_FMA4},
        {"slow SSE2",
         AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_SSE2SLOW,
         X264_CPU_SSE2 | X264_CPU_SSE2_IS_SLOW},
        {"this processor", av_get_cpu_flags(), 0},
    };
    for (const Case& c : cases) {
        const std::string list = x264_instruction_sets(c.flags);
        // Flags of 0 give an empty list, which has no names to parse. Whether the last row is
        // skipped here depends on the machine running the test.
        if (list.empty())
            continue;
        const ParsedSets parsed = parse_in_libx264(list);
        EXPECT_EQ(parsed.status, 0) << c.processor << ": " << list;
        EXPECT_EQ(parsed.cpu & X264_CPU_AVX512, 0u) << c.processor << ": " << list;
        // Masking first allows libx264 to set further bits. With must_have at 0 this always holds,
        // so the last row rests on the two checks above.
        EXPECT_EQ(parsed.cpu & c.must_have, c.must_have) << c.processor << ": " << list;
    }
    // The check itself can fail: libx264 refuses a name it does not know.
    EXPECT_NE(parse_in_libx264("SSE2,AVX3").status, 0);
}

}  // namespace
}  // namespace vantor::video
