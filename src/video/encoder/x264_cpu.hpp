// Which instruction sets libx264 may use. On a processor with AVX-512 libx264
// writes other bytes than on every other processor, for two reasons in its
// macroblock-tree code (how much each block matters to later frames):
// - its AVX-512 propagation works on 8 macroblocks at a time and adds all 8
//   lanes into the reference frames' costs, also the lanes past the end of a
//   macroblock row, which read the end of an allocation libx264 never wrote:
//   zero in a fresh process, old contents in an encoder opened after another
//   one, so where a row is not a whole number of 8 macroblocks the bytes
//   depend on heap contents;
// - its AVX-512 propagation cost divides exactly where the SSE, AVX and AVX2
//   versions multiply by a refined reciprocal, so the costs, and with them
//   the quantisers, round differently at every width.
// So libx264 gets the processor's own instruction sets without AVX-512 (its
// "asm" option) and writes what an AVX2 processor writes.
//
// The constants are FFmpeg's AV_CPU_FLAG_* bits (av_get_cpu_flags()); nothing
// here calls FFmpeg, so every flag set is checked without the processor.
#pragma once

#include <optional>
#include <string>

namespace vantor::video {

// libx264's names ("asm" option) for the x86 instruction sets in
// av_cpu_flags, comma-separated, from the oldest; AVX-512 is never named.
// Empty when none of them is set.
std::string x264_instruction_sets(int av_cpu_flags);

// The "asm" list to hand libx264 on a processor with av_cpu_flags: set only
// on x86 with AVX-512, where libx264's own choice would include it.
std::optional<std::string> x264_asm_override(int av_cpu_flags);

}  // namespace vantor::video
