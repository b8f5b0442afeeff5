// The x86 vector block norm kernels. Each set lives in the only file built
// with its instruction set: block_norm_avx2.cpp (-mavx2 -mfma) and
// block_norm_avx512.cpp (AVX-512 F/BW/VL/VNNI). Call a set only after the CPU
// reported its extensions; the dispatcher in block_norm.cpp does that. Results
// are bit-identical to the portable kernels. Every function has the
// BlockRowKernel contract (block_norm.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VANTOR_HAVE_X86_KERNELS 1
#else
#define VANTOR_HAVE_X86_KERNELS 0
#endif

namespace vantor::dravel {

#if VANTOR_HAVE_X86_KERNELS
void block_row_norms4_avx2(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                           std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                           float* out_row);
void block_row_norms8_avx2(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                           std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                           float* out_row);
void block_row_norms4_avx512(const std::uint8_t* prev, const std::uint8_t* cur,
                             std::size_t stride_px, std::uint32_t first_col, std::uint32_t col_step,
                             std::uint32_t count, float* out_row);
void block_row_norms8_avx512(const std::uint8_t* prev, const std::uint8_t* cur,
                             std::size_t stride_px, std::uint32_t first_col, std::uint32_t col_step,
                             std::uint32_t count, float* out_row);
#endif

}  // namespace vantor::dravel
