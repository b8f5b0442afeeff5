// The AVX2 block norm kernels (block_norm_avx2.cpp, the only file built with
// -mavx2 -mfma). Call them only after the CPU reported AVX2; the dispatcher in
// block_norm.cpp does that. Results are bit-identical to the portable kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VANTOR_HAVE_AVX2_KERNELS 1
#else
#define VANTOR_HAVE_AVX2_KERNELS 0
#endif

namespace vantor::dravel {

#if VANTOR_HAVE_AVX2_KERNELS
// Same contract as BlockRowKernel (block_norm.hpp).
void block_row_norms4_avx2(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                           std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                           float* out_row);
void block_row_norms8_avx2(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                           std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                           float* out_row);
#endif

}  // namespace vantor::dravel
