// The AVX-512 block norm kernels (block_norm_avx512.cpp, the only file built
// with AVX-512 F/BW/VL/VNNI). Call them only after the CPU reported all four
// extensions; the dispatcher in block_norm.cpp does that. Results are
// bit-identical to the portable kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VANTOR_HAVE_AVX512_KERNELS 1
#else
#define VANTOR_HAVE_AVX512_KERNELS 0
#endif

namespace vantor::dravel {

#if VANTOR_HAVE_AVX512_KERNELS
// Same contract as BlockRowKernel (block_norm.hpp).
void block_row_norms4_avx512(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                             std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                             float* out_row);
void block_row_norms8_avx512(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                             std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                             float* out_row);
#endif

}  // namespace vantor::dravel
