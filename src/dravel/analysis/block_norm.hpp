// Block commutator norm kernels: d = ||P*C - C*P|| (Frobenius) of two B x B
// blocks of 8-bit luma, for B = 4 and B = 8.
//
// Every kernel here returns exactly the float that block_norm_reference gives
// (the definition evaluated in double precision, rounded once to float). With
// pixels 0..255 every entry of P*C and C*P is an integer of at most
// 8 * 255^2 = 520200, every entry of the difference fits in 32 bits, and the
// sum of the 64 squares stays below 2^53. The kernels therefore compute that sum
// exactly in integers and take one double square root of it, which is the same
// value the double-precision definition arrives at.
//
// Several implementations exist (portable integer code, AVX2, AVX-512 VNNI);
// the best one the CPU supports is chosen once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantor::dravel {

// Norms of the blocks of one block row. `prev` and `cur` point to the top-left
// pixel of the row's leftmost block, rows `stride_px` bytes apart. Computes the
// blocks at columns first_col + i * col_step for i < count and stores each d at
// out_row[first_col + i * col_step]; nothing else is read or written.
using BlockRowKernel = void (*)(const std::uint8_t* prev, const std::uint8_t* cur,
                                std::size_t stride_px, std::uint32_t first_col,
                                std::uint32_t col_step, std::uint32_t count, float* out_row);

struct BlockNormKernel {
    const char* name;
    BlockRowKernel row4;  // B = 4
    BlockRowKernel row8;  // B = 8

    BlockRowKernel for_block_size(std::uint16_t block_px) const noexcept
    {
        return block_px == 4 ? row4 : row8;
    }
};

// The fastest kernel this CPU runs, picked on first use.
const BlockNormKernel& active_block_norm_kernel();

// Every kernel this CPU can run, the portable one first. For checking the
// vectorised kernels against the portable one and the reference.
std::span<const BlockNormKernel> available_block_norm_kernels();

// The d of one block pair given as B x B row-major arrays of pixel values.
// Reference form written straight from the definition (double precision).
float block_norm_reference(const double* p, const double* c, int block_size);

}  // namespace vantor::dravel
