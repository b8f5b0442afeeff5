// AVX2 block norm kernels. Pixels are packed as 16-bit pairs so that one
// _mm256_madd_epi16 yields P[i][k]*C[k][j] - C[i][k]*P[k][j] for eight j at once:
// the data pair of row k is (C[k][j], P[k][j]) and the coefficient pair of
// (i, k) is (P[i][k], -C[i][k]). Every value stays within int16 and every
// pair sum within int32, so D = P*C - C*P comes out exact. Its squares (below
// 2^40) and their sum (below 2^53) are exact in doubles, so FMA accumulation
// gives the same sum as the integer code.
#include "dravel/analysis/block_norm_x86.hpp"

#if VANTOR_HAVE_X86_KERNELS

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace vantor::dravel {

namespace {

__m256i widen_8px(const std::uint8_t* px)
{
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, px, sizeof bytes);
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
}

// Four pixels of block a and four of block b, interleaved: lane 2j holds
// column j of a, lane 2j + 1 column j of b.
__m256i widen_interleaved_4px(const std::uint8_t* a, const std::uint8_t* b)
{
    std::uint32_t bytes_a = 0;
    std::uint32_t bytes_b = 0;
    std::memcpy(&bytes_a, a, sizeof bytes_a);
    std::memcpy(&bytes_b, b, sizeof bytes_b);
    const __m128i packed = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes_a)),
                                             _mm_cvtsi32_si128(static_cast<int>(bytes_b)));
    return _mm256_cvtepu8_epi32(packed);
}

// The coefficient broadcasts below should read the stored pairs back from
// memory (a broadcast load uses a load port) instead of being rebuilt by
// register shuffles, which compete with the widening shuffles; this barrier
// keeps the compiler from forwarding the stores into registers.
void keep_in_memory() { asm volatile("" ::: "memory"); }

__m256i data_pairs(__m256i p, __m256i c) { return _mm256_or_si256(c, _mm256_slli_epi32(p, 16)); }

__m256i coefficient_pairs(__m256i p, __m256i c)
{
    return _mm256_or_si256(p, _mm256_slli_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), c), 16));
}

__m256d square_add(__m128i d, __m256d sum)
{
    const __m256d wide = _mm256_cvtepi32_pd(d);
    return _mm256_fmadd_pd(wide, wide, sum);
}

[[gnu::always_inline]] inline float block_norm8(const std::uint8_t* prev, const std::uint8_t* cur,
                                                std::size_t stride_px)
{
    __m256i data[8];
    alignas(32) std::int32_t coefficients[8][8];
    for (int k = 0; k < 8; ++k) {
        const __m256i p = widen_8px(prev + static_cast<std::size_t>(k) * stride_px);
        const __m256i c = widen_8px(cur + static_cast<std::size_t>(k) * stride_px);
        data[k] = data_pairs(p, c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(coefficients[k]), coefficient_pairs(p, c));
    }
    keep_in_memory();
    __m256d sum = _mm256_setzero_pd();
    for (int i = 0; i < 8; ++i) {
        __m256i d = _mm256_madd_epi16(data[0], _mm256_set1_epi32(coefficients[i][0]));
        for (int k = 1; k < 8; ++k)
            d = _mm256_add_epi32(d,
                                 _mm256_madd_epi16(data[k], _mm256_set1_epi32(coefficients[i][k])));
        sum = square_add(_mm256_castsi256_si128(d), sum);
        sum = square_add(_mm256_extracti128_si256(d, 1), sum);
    }
    __m128d total = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
    total = _mm_add_sd(total, _mm_unpackhi_pd(total, total));
    return static_cast<float>(std::sqrt(_mm_cvtsd_f64(total)));
}

// Two 4x4 blocks interleaved lane by lane in one register, so a 64-bit
// broadcast of the pair (coefficient of a, coefficient of b) feeds both.
[[gnu::always_inline]] inline void
block_norm4_pair(const std::uint8_t* prev_a, const std::uint8_t* cur_a, const std::uint8_t* prev_b,
                 const std::uint8_t* cur_b, std::size_t stride_px, float& out_a, float& out_b)
{
    __m256i data[4];
    // coefficients[i][k] holds the coefficient pairs of a and b for (i, k)
    // side by side, ready for one 64-bit broadcast.
    alignas(32) std::int64_t coefficients[4][4];
    for (int k = 0; k < 4; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * stride_px;
        const __m256i p = widen_interleaved_4px(prev_a + offset, prev_b + offset);
        const __m256i c = widen_interleaved_4px(cur_a + offset, cur_b + offset);
        data[k] = data_pairs(p, c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(coefficients[k]), coefficient_pairs(p, c));
    }
    keep_in_memory();
    // Lanes alternate a, b, so the four doubles hold a, b, a, b partial sums.
    __m256d sum = _mm256_setzero_pd();
    for (int i = 0; i < 4; ++i) {
        __m256i d = _mm256_madd_epi16(data[0], _mm256_set1_epi64x(coefficients[i][0]));
        d = _mm256_add_epi32(d, _mm256_madd_epi16(data[1], _mm256_set1_epi64x(coefficients[i][1])));
        d = _mm256_add_epi32(d, _mm256_madd_epi16(data[2], _mm256_set1_epi64x(coefficients[i][2])));
        d = _mm256_add_epi32(d, _mm256_madd_epi16(data[3], _mm256_set1_epi64x(coefficients[i][3])));
        sum = square_add(_mm256_castsi256_si128(d), sum);
        sum = square_add(_mm256_extracti128_si256(d, 1), sum);
    }
    const __m128d totals = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
    const __m128 norms = _mm_cvtpd_ps(_mm_sqrt_pd(totals));
    out_a = _mm_cvtss_f32(norms);
    out_b = _mm_cvtss_f32(_mm_shuffle_ps(norms, norms, 0x01));
}

}  // namespace

void block_row_norms8_avx2(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                           std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                           float* out_row)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        out_row[col] = block_norm8(prev + col * 8, cur + col * 8, stride_px);
    }
}

void block_row_norms4_avx2(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t stride_px,
                           std::uint32_t first_col, std::uint32_t col_step, std::uint32_t count,
                           float* out_row)
{
    std::uint32_t i = 0;
    for (; i + 1 < count; i += 2) {
        const std::size_t col_a = first_col + static_cast<std::size_t>(i) * col_step;
        const std::size_t col_b = col_a + col_step;
        block_norm4_pair(prev + col_a * 4, cur + col_a * 4, prev + col_b * 4, cur + col_b * 4,
                         stride_px, out_row[col_a], out_row[col_b]);
    }
    if (i < count) {
        // An odd block out is paired with itself; only one result is kept.
        const std::size_t col = first_col + static_cast<std::size_t>(i) * col_step;
        float unused = 0.0f;
        block_norm4_pair(prev + col * 4, cur + col * 4, prev + col * 4, cur + col * 4, stride_px,
                         out_row[col], unused);
    }
}

}  // namespace vantor::dravel

#endif
