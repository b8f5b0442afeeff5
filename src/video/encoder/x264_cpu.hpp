// Which instruction sets libx264 may use. libx264's AVX-512 macroblock-tree
// propagation works on 8 macroblocks at a time and adds all 8 lanes into the
// reference frames' costs, also the lanes past the end of a macroblock row;
// its other versions keep only the lanes inside the row. When a row is not a
// whole number of 8 macroblocks, those lanes read the end of an allocation
// libx264 never wrote: zero in a fresh process, old contents in an encoder
// opened after another one, so the bytes written depend on heap contents.
// For such widths libx264 gets the processor's own instruction sets without
// AVX-512 (its "asm" option), and writes what an AVX2 processor writes.
//
// The constants are FFmpeg's AV_CPU_FLAG_* bits (av_get_cpu_flags()); nothing
// here calls FFmpeg, so every flag set is checked without the processor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::video {

// libx264's names ("asm" option) for the x86 instruction sets in
// av_cpu_flags, comma-separated, from the oldest; AVX-512 is never named.
// Empty when none of them is set.
std::string x264_instruction_sets(int av_cpu_flags);

// True when a picture width pixels wide has macroblock rows that are not a
// whole number of 8 macroblocks (ceil(width / 16) % 8 != 0).
bool x264_rows_leave_avx512_lanes(std::uint32_t width);

// The "asm" list to hand libx264 for a width-pixel picture on a processor
// with av_cpu_flags: set only on x86 with AVX-512 and a width whose rows
// leave lanes over. Widths of whole 8-macroblock rows (640, 1280, 1920,
// 3840) keep AVX-512, which writes the same bytes there and is faster.
std::optional<std::string> x264_asm_override(int av_cpu_flags, std::uint32_t width);

}  // namespace vantor::video
