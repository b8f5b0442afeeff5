// AVX-512 VNNI block norm kernels. As in the AVX2 kernels, pixels are packed
// as 16-bit pairs: the data pair of (k, j) is (C[k][j], P[k][j]) and the
// coefficient pair of (i, k) is (P[i][k], -C[i][k]), so one pair product is
// P[i][k]*C[k][j] - C[i][k]*P[k][j]. _mm512_dpwssd_epi32 adds both products of
// a pair to a 32-bit lane without saturation; every word is within int16 and
// every partial sum of D = P*C - C*P lies between -B*255^2 and B*255^2, so D
// comes out exact. Its squares (below 2^39) are formed exactly in 64 bits by
// _mm512_mul_epi32 and summed in 64-bit integers (below 2^46), which convert
// to double exactly; one square root and one rounding to float follow.
//
// A register holds four blocks, one per 128-bit lane, so the coefficient of
// (i, k) reaches all columns of its block through an in-lane dword shuffle,
// and one shuffle feeds both column halves of an 8x8 block. B = 4 runs two
// such quads per step so that eight blocks share one square root.
//
// Only the bytes of the requested blocks are read: tails and every other
// block are loaded with byte masks, which do not touch masked-off memory.
//
// Helpers stay in the anonymous namespace and no standard-library template is
// instantiated here, so no AVX-512 code is emitted under a name the linker
// could pick for a caller in another file.
#include "dravel/analysis/block_norm_x86.hpp"

#if VANTOR_HAVE_X86_KERNELS

// GCC 12's AVX-512 intrinsics fill unused operands with _mm*_undefined_*(),
// which -W(maybe-)uninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstring>

namespace vantor::dravel {

namespace {

// How the blocks of a row selection lie in memory.
enum class Spacing { adjacent, alternate, any };

// Row k of up to four 4x4 blocks, block b's four pixels as dwords in 128-bit
// lane b; absent blocks read as zero. `n` is 0..4.
template <Spacing S>
__m512i load_row4(const std::uint8_t* row, std::uint32_t col_step, std::uint32_t n)
{
    if constexpr (S == Spacing::adjacent) {
        if (n == 4)
            return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
        return _mm512_cvtepu8_epi32(
            _mm_maskz_loadu_epi8(static_cast<__mmask16>((1u << (4 * n)) - 1), row));
    } else if constexpr (S == Spacing::alternate) {
        // Block b sits in bytes 8b..8b+3 of the span, which widen into lane b.
        static constexpr __mmask32 every_other_block[5] = {0x0, 0xF, 0xF0F, 0xF0F0F, 0xF0F0F0F};
        const __m512i words =
            _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(every_other_block[n], row));
        return _mm512_unpacklo_epi16(words, _mm512_setzero_si512());
    } else {
        alignas(16) std::uint32_t words[4] = {};
        for (std::uint32_t b = 0; b < n; ++b)
            std::memcpy(&words[b], row + static_cast<std::size_t>(b) * col_step * 4,
                        sizeof words[b]);
        return _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(words)));
    }
}

// Row k of up to four 8x8 blocks, block b's eight pixels as words in 128-bit
// lane b, as load_row4.
template <Spacing S>
__m512i load_row8(const std::uint8_t* row, std::uint32_t col_step, std::uint32_t n)
{
    if constexpr (S == Spacing::adjacent) {
        if (n == 4)
            return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
        return _mm512_cvtepu8_epi16(
            _mm256_maskz_loadu_epi8(static_cast<__mmask32>((1u << (8 * n)) - 1), row));
    } else if constexpr (S == Spacing::alternate) {
        // Block b sits in the low half of the span's 128-bit lane b already.
        static constexpr __mmask64 every_other_block[5] = {0x0, 0xFF, 0xFF00FF, 0xFF00FF00FF,
                                                           0xFF00FF00FF00FF};
        return _mm512_unpacklo_epi8(_mm512_maskz_loadu_epi8(every_other_block[n], row),
                                    _mm512_setzero_si512());
    } else {
        alignas(32) std::uint64_t words[4] = {};
        for (std::uint32_t b = 0; b < n; ++b)
            std::memcpy(&words[b], row + static_cast<std::size_t>(b) * col_step * 8,
                        sizeof words[b]);
        return _mm512_cvtepu8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(words)));
    }
}

// Adds the squares of the 16 dwords of d, exactly, to the 64-bit sums: each
// 128-bit lane's squares go to that lane's two quadwords.
__m512i square_add(__m512i d, __m512i sum)
{
    const __m512i odd = _mm512_shuffle_epi32(d, _MM_PERM_DDBB);
    sum = _mm512_add_epi64(sum, _mm512_mul_epi32(d, d));
    return _mm512_add_epi64(sum, _mm512_mul_epi32(odd, odd));
}

// d of the four blocks whose sums of squares are in the 128-bit lanes of
// `sums`. The totals are below 2^52, so placing them in the mantissa of 2^52
// and subtracting 2^52 converts them to double exactly.
__m128 norms_of_lane_sums(__m512i sums)
{
    const __m512i totals = _mm512_add_epi64(sums, _mm512_unpackhi_epi64(sums, sums));
    const __m256i packed = _mm512_castsi512_si256(
        _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 0, 2, 4, 6), totals));
    const __m256d two_52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d exact = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(packed, _mm256_castpd_si256(two_52))), two_52);
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(exact));
}

// Coefficient S of each 128-bit lane, spread over the lane.
template <int S>
__m512i lane_broadcast(__m512i x)
{
    return _mm512_shuffle_epi32(x, static_cast<_MM_PERM_ENUM>(S * 0x55));
}

// Adds the terms k = 0..3 of one row i to acc_lo (data `lo`) and acc_hi (data
// `hi`); lane b of `coefficients` holds block b's pairs (i, 0..3).
[[gnu::always_inline]] inline void accumulate_quartet(__m512i coefficients, const __m512i* lo,
                                                      const __m512i* hi, __m512i& acc_lo,
                                                      __m512i& acc_hi)
{
    __m512i w = lane_broadcast<0>(coefficients);
    acc_lo = _mm512_dpwssd_epi32(acc_lo, lo[0], w);
    acc_hi = _mm512_dpwssd_epi32(acc_hi, hi[0], w);
    w = lane_broadcast<1>(coefficients);
    acc_lo = _mm512_dpwssd_epi32(acc_lo, lo[1], w);
    acc_hi = _mm512_dpwssd_epi32(acc_hi, hi[1], w);
    w = lane_broadcast<2>(coefficients);
    acc_lo = _mm512_dpwssd_epi32(acc_lo, lo[2], w);
    acc_hi = _mm512_dpwssd_epi32(acc_hi, hi[2], w);
    w = lane_broadcast<3>(coefficients);
    acc_lo = _mm512_dpwssd_epi32(acc_lo, lo[3], w);
    acc_hi = _mm512_dpwssd_epi32(acc_hi, hi[3], w);
}

// d of four 8x8 block pairs, one per 128-bit lane, rows as from load_row8.
[[gnu::always_inline]] inline __m128 block_norm8_quad(const __m512i (&prev_rows)[8],
                                                      const __m512i (&cur_rows)[8])
{
    // Lane b of data_lo[k] / data_hi[k]: block b's pairs (C[k][j], P[k][j])
    // for j = 0..3 / 4..7. Lane b of coefficients_lo[i] / coefficients_hi[i]:
    // its pairs (P[i][k], -C[i][k]) for k = 0..3 / 4..7.
    __m512i data_lo[8];
    __m512i data_hi[8];
    __m512i coefficients_lo[8];
    __m512i coefficients_hi[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m512i p = prev_rows[k];
        const __m512i c = cur_rows[k];
        data_lo[k] = _mm512_unpacklo_epi16(c, p);
        data_hi[k] = _mm512_unpackhi_epi16(c, p);
        const __m512i minus_c = _mm512_sub_epi16(_mm512_setzero_si512(), c);
        coefficients_lo[k] = _mm512_unpacklo_epi16(p, minus_c);
        coefficients_hi[k] = _mm512_unpackhi_epi16(p, minus_c);
    }
    __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        // Row i of D, columns 0..3 and 4..7, each split over two chains.
        __m512i lo = _mm512_setzero_si512();
        __m512i hi = _mm512_setzero_si512();
        __m512i lo2 = _mm512_setzero_si512();
        __m512i hi2 = _mm512_setzero_si512();
        accumulate_quartet(coefficients_lo[i], data_lo, data_hi, lo, hi);
        accumulate_quartet(coefficients_hi[i], data_lo + 4, data_hi + 4, lo2, hi2);
        sum = square_add(_mm512_add_epi32(lo, lo2), sum);
        sum = square_add(_mm512_add_epi32(hi, hi2), sum);
    }
    return norms_of_lane_sums(sum);
}

// Sums of squares of four 4x4 block pairs, one per 128-bit lane (as
// norms_of_lane_sums takes them), rows as from load_row4.
[[gnu::always_inline]] inline __m512i block_sums4_quad(const __m512i (&prev_rows)[4],
                                                       const __m512i (&cur_rows)[4])
{
    __m512i data[4];
    __m512i coefficients[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m512i p = prev_rows[k];
        const __m512i c = cur_rows[k];
        data[k] = _mm512_or_si512(c, _mm512_slli_epi32(p, 16));
        coefficients[k] = _mm512_sub_epi32(p, _mm512_slli_epi32(c, 16));
    }
    __m512i sum_a = _mm512_setzero_si512();
    __m512i sum_b = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        // Row i of D, split over two chains: k = 0, 2 and k = 1, 3.
        __m512i d = _mm512_dpwssd_epi32(_mm512_setzero_si512(), data[0],
                                        lane_broadcast<0>(coefficients[i]));
        __m512i e = _mm512_dpwssd_epi32(_mm512_setzero_si512(), data[1],
                                        lane_broadcast<1>(coefficients[i]));
        d = _mm512_dpwssd_epi32(d, data[2], lane_broadcast<2>(coefficients[i]));
        e = _mm512_dpwssd_epi32(e, data[3], lane_broadcast<3>(coefficients[i]));
        if (i % 2 == 0)
            sum_a = square_add(_mm512_add_epi32(d, e), sum_a);
        else
            sum_b = square_add(_mm512_add_epi32(d, e), sum_b);
    }
    return _mm512_add_epi64(sum_a, sum_b);
}

// d of eight blocks from the lane sums of two quads, in order.
__m256 norms_of_lane_sums(__m512i first, __m512i second)
{
    const __m512i first_totals = _mm512_add_epi64(first, _mm512_unpackhi_epi64(first, first));
    const __m512i second_totals = _mm512_add_epi64(second, _mm512_unpackhi_epi64(second, second));
    const __m512i packed = _mm512_permutex2var_epi64(
        first_totals, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), second_totals);
    const __m512d two_52 = _mm512_set1_pd(4503599627370496.0);
    const __m512d exact = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(packed, _mm512_castpd_si512(two_52))), two_52);
    return _mm512_cvtpd_ps(_mm512_sqrt_pd(exact));
}

template <Spacing S>
void store_norms(__m128 norms, float* out_row, std::size_t col, std::uint32_t col_step,
                 std::uint32_t n)
{
    if constexpr (S == Spacing::adjacent) {
        _mm_mask_storeu_ps(out_row + col, static_cast<__mmask8>((1u << n) - 1), norms);
    } else {
        alignas(16) float values[4];
        _mm_store_ps(values, norms);
        for (std::uint32_t b = 0; b < n; ++b)
            out_row[col + static_cast<std::size_t>(b) * col_step] = values[b];
    }
}

template <Spacing S>
void block_row_norms8(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                      std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                      float* out_row)
{
    for (std::uint32_t i = 0; i < count; i += 4) {
        const std::uint32_t n = count - i < 4 ? count - i : 4;
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        __m512i prev_rows[8];
        __m512i cur_rows[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const std::size_t offset = static_cast<std::size_t>(k) * stride_px + col * 8;
            prev_rows[k] = load_row8<S>(prev + offset, col_step, n);
            cur_rows[k] = load_row8<S>(cur + offset, col_step, n);
        }
        store_norms<S>(block_norm8_quad(prev_rows, cur_rows), out_row, col, col_step, n);
    }
}

// Rows 0..3 of `n` blocks from column `col` on, as from load_row4.
template <Spacing S>
[[gnu::always_inline]] inline void load_quad4(const std::uint8_t* prev, const std::uint8_t* cur,
                                              std::size_t stride_px, std::size_t col,
                                              std::uint32_t col_step, std::uint32_t n,
                                              __m512i (&prev_rows)[4], __m512i (&cur_rows)[4])
{
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * stride_px + col * 4;
        prev_rows[k] = load_row4<S>(prev + offset, col_step, n);
        cur_rows[k] = load_row4<S>(cur + offset, col_step, n);
    }
}

template <Spacing S>
void block_row_norms4(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                      std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                      float* out_row)
{
    for (std::uint32_t i = 0; i < count; i += 8) {
        const std::uint32_t n = count - i < 8 ? count - i : 8;
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        __m512i prev_rows[2][4];
        __m512i cur_rows[2][4];
        load_quad4<S>(prev, cur, stride_px, col, col_step, n < 4 ? n : 4, prev_rows[0],
                      cur_rows[0]);
        // The second quad stays zero when the first holds the last blocks.
        if (n > 4) {
            load_quad4<S>(prev, cur, stride_px, col + static_cast<std::size_t>(4) * col_step,
                          col_step, n - 4, prev_rows[1], cur_rows[1]);
        } else {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                prev_rows[1][k] = _mm512_setzero_si512();
                cur_rows[1][k] = _mm512_setzero_si512();
            }
        }
        const __m256 norms = norms_of_lane_sums(block_sums4_quad(prev_rows[0], cur_rows[0]),
                                                block_sums4_quad(prev_rows[1], cur_rows[1]));
        if constexpr (S == Spacing::adjacent) {
            _mm256_mask_storeu_ps(out_row + col, static_cast<__mmask8>((1u << n) - 1), norms);
        } else {
            alignas(32) float values[8];
            _mm256_store_ps(values, norms);
            for (std::uint32_t b = 0; b < n; ++b)
                out_row[col + static_cast<std::size_t>(b) * col_step] = values[b];
        }
    }
}

}  // namespace

void block_row_norms8_avx512(const std::uint8_t* prev, const std::uint8_t* cur,
                             std::size_t stride_px, std::uint32_t first_col, std::uint32_t col_step,
                             std::uint32_t count, float* out_row)
{
    if (col_step == 1)
        block_row_norms8<Spacing::adjacent>(prev, cur, stride_px, first_col, col_step, count,
                                            out_row);
    else if (col_step == 2)
        block_row_norms8<Spacing::alternate>(prev, cur, stride_px, first_col, col_step, count,
                                             out_row);
    else
        block_row_norms8<Spacing::any>(prev, cur, stride_px, first_col, col_step, count, out_row);
}

void block_row_norms4_avx512(const std::uint8_t* prev, const std::uint8_t* cur,
                             std::size_t stride_px, std::uint32_t first_col, std::uint32_t col_step,
                             std::uint32_t count, float* out_row)
{
    if (col_step == 1)
        block_row_norms4<Spacing::adjacent>(prev, cur, stride_px, first_col, col_step, count,
                                            out_row);
    else if (col_step == 2)
        block_row_norms4<Spacing::alternate>(prev, cur, stride_px, first_col, col_step, count,
                                             out_row);
    else
        block_row_norms4<Spacing::any>(prev, cur, stride_px, first_col, col_step, count, out_row);
}

}  // namespace vantor::dravel

#pragma GCC diagnostic pop

#endif
