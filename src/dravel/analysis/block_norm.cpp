/*
 * Defines the double-precision reference norm, the portable integer kernel and the table through
 * which callers reach the kernels. The table is filled on first use, integer kernel first, then
 * the vector kernels the CPU reports, from narrower to wider. Selection rests on that order: the
 * active kernel is the last entry, while the available list is a view of the filled part of the
 * same table.
 */
#include "dravel/analysis/block_norm.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "dravel/analysis/block_norm_x86.hpp"

namespace vantor::dravel {

float block_norm_reference(const double* p, const double* c, int block_size)
{
    // The engine's stack matrices hold at most 8 x 8; other sizes have no d.
    constexpr int max_px = 8;
    // The bound also protects the fixed 64-entry arrays below from being overrun.
    if (block_size < 1 || block_size > max_px)
        return std::numeric_limits<float>::quiet_NaN();
    const int b = block_size;

    double pc[max_px * max_px];
    double cp[max_px * max_px];
    for (int i = 0; i < b; ++i) {
        for (int j = 0; j < b; ++j) {
            double x = 0.0;
            double y = 0.0;
            for (int k = 0; k < b; ++k) {
                x += p[i * b + k] * c[k * b + j];
                y += c[i * b + k] * p[k * b + j];
            }
            pc[i * b + j] = x;
            cp[i * b + j] = y;
        }
    }
    // For B = 2, P = [0 1; 0 0] and C = [0 0; 1 0] give P*C = [1 0; 0 0] and C*P = [0 0; 0 1], so
    // the squares sum to 2 and d is about 1.414.
    double sum = 0.0;
    for (int i = 0; i < b; ++i) {
        for (int j = 0; j < b; ++j) {
            const double d = pc[i * b + j] - cp[i * b + j];
            sum += d * d;
        }
    }
    return static_cast<float>(std::sqrt(sum));
}

namespace {

// Exact integer form: |entries of P*C - C*P| <= 520200 fit in int32, their
// squares need 64 bits, and the sum of 64 of them is far below 2^53, so the
// conversion to double before the square root is exact.
template <int B>
float block_norm_integer(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px)
{
    std::array<std::int32_t, B * B> p{};
    std::array<std::int32_t, B * B> c{};
    for (int i = 0; i < B; ++i) {
        for (int j = 0; j < B; ++j) {
            p[i * B + j] =
                prev[static_cast<std::size_t>(i) * stride_px + static_cast<std::size_t>(j)];
            c[i * B + j] =
                cur[static_cast<std::size_t>(i) * stride_px + static_cast<std::size_t>(j)];
        }
    }
    std::uint64_t sum = 0;
    for (int i = 0; i < B; ++i) {
        for (int j = 0; j < B; ++j) {
            std::int32_t x = 0;
            std::int32_t y = 0;
            for (int k = 0; k < B; ++k) {
                x += p[i * B + k] * c[k * B + j];
                y += c[i * B + k] * p[k * B + j];
            }
            const std::int64_t d = static_cast<std::int64_t>(x) - y;
            sum += static_cast<std::uint64_t>(d * d);
        }
    }
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

// With B = 8, first_col = 1 and col_step = 2, blocks start at pixels 8, 24, 40 and land in
// out_row[1], [3], [5]; entries between keep their values.
template <int B>
void block_row_norms_integer(const std::uint8_t* prev, const std::uint8_t* cur,
                             std::size_t stride_px, std::uint32_t first_col, std::uint32_t col_step,
                             std::uint32_t count, float* out_row)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        // Widening i first keeps the product from wrapping in 32 bits.
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        const std::size_t offset = col * B;
        out_row[col] = block_norm_integer<B>(prev + offset, cur + offset, stride_px);
    }
}

constexpr BlockNormKernel integer_kernel{"integer", &block_row_norms_integer<4>,
                                         &block_row_norms_integer<8>};

// Three slots match the three registrations in detect_kernels; another kernel needs a larger
// array. Slots from count on hold null pointers.
struct KernelTable {
    std::array<BlockNormKernel, 3> kernels{};
    std::size_t count = 0;
};

KernelTable detect_kernels()
{
    KernelTable table;
    table.kernels[table.count++] = integer_kernel;
#if VANTOR_HAVE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        table.kernels[table.count++] =
            BlockNormKernel{"avx2", &block_row_norms4_avx2, &block_row_norms8_avx2};
    // The kernels mix instructions from all four extensions, so one missing flag rules them out.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni"))
        table.kernels[table.count++] =
            BlockNormKernel{"avx512", &block_row_norms4_avx512, &block_row_norms8_avx512};
#endif
    return table;
}

const KernelTable& kernel_table()
{
    // Initialised once even under concurrent first calls, and never changed after, so references
    // and spans into it stay valid.
    static const KernelTable table = detect_kernels();
    return table;
}

}  // namespace

const BlockNormKernel& active_block_norm_kernel()
{
    const KernelTable& table = kernel_table();
    // The integer kernel is registered unconditionally, so count is at least 1 and the index
    // cannot wrap. With AVX2 alone, count is 2 and entry 1 is chosen.
    return table.kernels[table.count - 1];
}

std::span<const BlockNormKernel> available_block_norm_kernels()
{
    const KernelTable& table = kernel_table();
    return {table.kernels.data(), table.count};
}

}  // namespace vantor::dravel
