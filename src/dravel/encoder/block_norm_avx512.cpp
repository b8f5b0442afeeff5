// AVX-512 VNNI block norm kernels. As in the AVX2 kernels, pixels are packed
// as 16-bit pairs: the data pair of (k, j) is (C[k][j], P[k][j]) and the
// coefficient pair of (i, k) is (P[i][k], -C[i][k]), so one pair product is
// P[i][k]*C[k][j] - C[i][k]*P[k][j]. _mm512_dpwssd_epi32 adds both products of
// a pair to a 32-bit lane without saturation; every word is within int16 and
// every partial sum of D = P*C - C*P lies between -B*255^2 and B*255^2, so D
// comes out exact. Its squares (below 2^39) and their sum (below 2^53) are
// exact in doubles, so FMA accumulation in any order gives the integer sum.
//
// B = 8: one block at a time; a register holds two rows of D, row 2r in the
// even lanes and row 2r + 1 in the odd ones, so a 64-bit broadcast of the two
// rows' coefficients feeds all 16 lanes. B = 4: four blocks side by side, one
// 128-bit lane each, so an in-lane dword shuffle broadcasts each block's
// coefficient.
//
// Only the bytes of the requested blocks are read: tails and every other
// block are loaded with byte masks, which do not touch masked-off memory.
//
// Helpers stay in the anonymous namespace and no standard-library template is
// instantiated here, so no AVX-512 code is emitted under a name the linker
// could pick for a caller in another file.
#include "dravel/encoder/block_norm_avx512.hpp"

#if VANTOR_HAVE_AVX512_KERNELS

// GCC 12's AVX-512 intrinsics fill unused operands with _mm*_undefined_*(),
// which -Wmaybe-uninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstring>

namespace vantor::dravel {

namespace {

// See block_norm_avx2.cpp: the coefficient broadcasts should come from memory
// (load ports) rather than from register shuffles.
void keep_in_memory()
{
    asm volatile("" ::: "memory");
}

// Row k of an 8x8 block pair as data pairs, each pair in two neighbouring
// lanes: dwords 2j and 2j + 1 both hold (C[k][j], P[k][j]).
__m512i data_row8(const std::uint8_t* prev_row, const std::uint8_t* cur_row)
{
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prev_row));
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur_row));
    // Quadword j holds the bytes C[k][j], P[k][j], then zeros.
    const __m512i bytes = _mm512_cvtepu16_epi64(_mm_unpacklo_epi8(c, p));
    const __m512i spread = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, -1, 1, -1, 0, -1, 1, -1, 8, -1, 9, -1, 8, -1, 9, -1));
    return _mm512_shuffle_epi8(bytes, spread);
}

// (C, P) word pairs to (P, -C).
__m512i coefficient_pairs(__m512i data)
{
    const __m512i swapped = _mm512_rol_epi32(data, 16);
    return _mm512_mask_sub_epi16(swapped, 0xAAAAAAAAu, _mm512_setzero_si512(), swapped);
}

__m512d square_add(__m512i d, __m512d sum)
{
    const __m512d lo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(d));
    const __m512d hi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(d, 1));
    return _mm512_fmadd_pd(hi, hi, _mm512_fmadd_pd(lo, lo, sum));
}

[[gnu::always_inline]] inline float block_norm8(const std::uint8_t* prev, const std::uint8_t* cur,
                                                std::size_t stride_px)
{
    __m512i data[8];
    // coefficients[r][k]: the pairs of (2r, k) and (2r + 1, k) side by side.
    alignas(64) std::int64_t coefficients[4][8];
    __m512i even_row = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * stride_px;
        data[k] = data_row8(prev + offset, cur + offset);
        const __m512i row = coefficient_pairs(data[k]);
        if (k % 2 == 0)
            even_row = row;
        else
            _mm512_store_si512(coefficients[k / 2], _mm512_mask_blend_epi32(0xAAAA, even_row, row));
    }
    keep_in_memory();
    __m512d sum = _mm512_setzero_pd();
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        __m512i d = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            d = _mm512_dpwssd_epi32(d, data[k], _mm512_set1_epi64(coefficients[r][k]));
        sum = square_add(d, sum);
    }
    const __m256d quads = _mm256_add_pd(_mm512_castpd512_pd256(sum),
                                        _mm256_castsi256_pd(_mm512_extracti64x4_epi64(_mm512_castpd_si512(sum), 1)));
    __m128d total = _mm_add_pd(_mm256_castpd256_pd128(quads), _mm256_extractf128_pd(quads, 1));
    total = _mm_add_sd(total, _mm_unpackhi_pd(total, total));
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_sqrt_sd(total, total)));
}

// How the blocks of a B = 4 row selection lie in memory.
enum class Spacing { adjacent, alternate, any };

// Row k of up to four 4x4 blocks, block b in bytes 4b..4b+3; absent blocks
// read as zero. `n` is 1..4.
template <Spacing S>
__m128i load_row4(const std::uint8_t* row, std::uint32_t col_step, std::uint32_t n)
{
    if constexpr (S == Spacing::adjacent) {
        if (n == 4)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        return _mm_maskz_loadu_epi8(static_cast<__mmask16>((1u << (4 * n)) - 1), row);
    } else if constexpr (S == Spacing::alternate) {
        static constexpr __mmask32 every_other_block[5] = {0x0, 0xF, 0xF0F, 0xF0F0F, 0xF0F0F0F};
        const __m256i span = _mm256_maskz_loadu_epi8(every_other_block[n], row);
        return _mm256_castsi256_si128(
            _mm256_permutexvar_epi32(_mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7), span));
    } else {
        alignas(16) std::uint32_t words[4] = {};
        for (std::uint32_t b = 0; b < n; ++b)
            std::memcpy(&words[b], row + static_cast<std::size_t>(b) * col_step * 4, sizeof words[b]);
        return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
    }
}

// d of four 4x4 block pairs whose rows are given as in load_row4.
[[gnu::always_inline]] inline __m128 block_norm4_quad(const __m128i (&prev_rows)[4],
                                                      const __m128i (&cur_rows)[4])
{
    __m512i data[4];
    __m512i coefficients[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m512i p = _mm512_cvtepu8_epi32(prev_rows[k]);
        const __m512i c = _mm512_cvtepu8_epi32(cur_rows[k]);
        data[k] = _mm512_or_si512(c, _mm512_slli_epi32(p, 16));
        coefficients[k] = _mm512_sub_epi32(p, _mm512_slli_epi32(c, 16));
    }
    // Lanes 4b + j of row i hold D[i][j] of block b; blocks 0, 1 square into
    // sum_lo, blocks 2, 3 into sum_hi.
    __m512d sum_lo = _mm512_setzero_pd();
    __m512d sum_hi = _mm512_setzero_pd();
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        __m512i d = _mm512_dpwssd_epi32(_mm512_setzero_si512(), data[0],
                                        _mm512_shuffle_epi32(coefficients[i], _MM_PERM_AAAA));
        d = _mm512_dpwssd_epi32(d, data[1], _mm512_shuffle_epi32(coefficients[i], _MM_PERM_BBBB));
        d = _mm512_dpwssd_epi32(d, data[2], _mm512_shuffle_epi32(coefficients[i], _MM_PERM_CCCC));
        d = _mm512_dpwssd_epi32(d, data[3], _mm512_shuffle_epi32(coefficients[i], _MM_PERM_DDDD));
        const __m512d lo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(d));
        const __m512d hi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(d, 1));
        sum_lo = _mm512_fmadd_pd(lo, lo, sum_lo);
        sum_hi = _mm512_fmadd_pd(hi, hi, sum_hi);
    }
    // 128-bit lane m of `pairs`: (block m / 2, block m / 2 + 2), each summed
    // over columns 2(m % 2) and 2(m % 2) + 1.
    const __m512d pairs = _mm512_add_pd(_mm512_unpacklo_pd(sum_lo, sum_hi), _mm512_unpackhi_pd(sum_lo, sum_hi));
    // Lane 0: (block 0, block 2), lane 2: (block 1, block 3).
    const __m512d totals = _mm512_add_pd(pairs, _mm512_shuffle_f64x2(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256d ordered = _mm512_castpd512_pd256(
        _mm512_permutexvar_pd(_mm512_setr_epi64(0, 4, 1, 5, 0, 4, 1, 5), totals));
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(ordered));
}

template <Spacing S>
void block_row_norms4(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                      std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count, float* out_row)
{
    for (std::uint32_t i = 0; i < count; i += 4) {
        const std::uint32_t n = count - i < 4 ? count - i : 4;
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        __m128i prev_rows[4];
        __m128i cur_rows[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const std::size_t offset = static_cast<std::size_t>(k) * stride_px + col * 4;
            prev_rows[k] = load_row4<S>(prev + offset, col_step, n);
            cur_rows[k] = load_row4<S>(cur + offset, col_step, n);
        }
        const __m128 norms = block_norm4_quad(prev_rows, cur_rows);
        if constexpr (S == Spacing::adjacent) {
            _mm_mask_storeu_ps(out_row + col, static_cast<__mmask8>((1u << n) - 1), norms);
        } else {
            alignas(16) float values[4];
            _mm_store_ps(values, norms);
            for (std::uint32_t b = 0; b < n; ++b)
                out_row[col + static_cast<std::size_t>(b) * col_step] = values[b];
        }
    }
}

}  // namespace

void block_row_norms8_avx512(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                             std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                             float* out_row)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        out_row[col] = block_norm8(prev + col * 8, cur + col * 8, stride_px);
    }
}

void block_row_norms4_avx512(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                             std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                             float* out_row)
{
    if (col_step == 1)
        block_row_norms4<Spacing::adjacent>(prev, cur, stride_px, first_col, col_step, count, out_row);
    else if (col_step == 2)
        block_row_norms4<Spacing::alternate>(prev, cur, stride_px, first_col, col_step, count, out_row);
    else
        block_row_norms4<Spacing::any>(prev, cur, stride_px, first_col, col_step, count, out_row);
}

}  // namespace vantor::dravel

#pragma GCC diagnostic pop

#endif
