#include "video/encoder/x264_cpu.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/cpu.h>
}

namespace vantor::video {

namespace {

struct NamedSet {
    int av_flag;
    std::string_view x264_name;
};

// Oldest first, as x264 lists them. Each x264 name also switches on the sets
// it implies (AVX2 brings FMA3, BMI1/2 and LZCNT), so naming what the
// processor has is enough. SSE2Slow tells x264 what FFmpeg found too.
constexpr std::array<NamedSet, 15> kX86Sets = {{
    {AV_CPU_FLAG_MMXEXT, "MMX2"},
    {AV_CPU_FLAG_SSE, "SSE"},
    {AV_CPU_FLAG_SSE2, "SSE2"},
    {AV_CPU_FLAG_SSE2SLOW, "SSE2Slow"},
    {AV_CPU_FLAG_SSE3, "SSE3"},
    {AV_CPU_FLAG_SSSE3, "SSSE3"},
    {AV_CPU_FLAG_SSE4, "SSE4.1"},
    {AV_CPU_FLAG_SSE42, "SSE4.2"},
    {AV_CPU_FLAG_AVX, "AVX"},
    {AV_CPU_FLAG_XOP, "XOP"},
    {AV_CPU_FLAG_FMA4, "FMA4"},
    {AV_CPU_FLAG_FMA3, "FMA3"},
    {AV_CPU_FLAG_BMI1, "BMI1"},
    {AV_CPU_FLAG_BMI2, "BMI2"},
    {AV_CPU_FLAG_AVX2, "AVX2"},
}};

constexpr bool kX86 =
#if defined(__x86_64__) || defined(__i386__)
    true;
#else
    false;
#endif

}  // namespace

std::string x264_instruction_sets(int av_cpu_flags)
{
    std::string names;
    for (const NamedSet& set : kX86Sets) {
        if ((av_cpu_flags & set.av_flag) == 0)
            continue;
        if (!names.empty())
            names += ',';
        names += set.x264_name;
    }
    return names;
}

std::optional<std::string> x264_asm_override(int av_cpu_flags)
{
    if (!kX86 || (av_cpu_flags & AV_CPU_FLAG_AVX512) == 0)
        return std::nullopt;
    return x264_instruction_sets(av_cpu_flags);
}

}  // namespace vantor::video
