/*
 * Computes SSIM by sliding a window of 2x2 blocks over the plane while holding the sums of just
 * two block rows. Each block row is summed once and serves the windows above and below it. All
 * sums stay integer until window_ssim forms its product and quotient.
 */
#include "metrics/ssim.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "metrics/sample_rows.hpp"

namespace vantor::metrics {

namespace {

// s1, s2, ss, s12 of one 4x4 block (or of a window once four are added).
using BlockSums = std::array<std::int64_t, 4>;

// Fills `sums` with one entry per block of the given row; its size sets how many blocks are read
// across. All four sample rows, block_row * 4 to block_row * 4 + 3, must lie inside both planes.
template <typename Sample>
void block_row_sums(const PlaneView& ref, const PlaneView& dist, std::uint32_t block_row,
                    std::vector<BlockSums>& sums)
{
    for (BlockSums& block : sums)
        block = {};
    for (std::uint32_t dy = 0; dy < 4; ++dy) {
        const Sample* a = detail::sample_row<Sample>(ref, block_row * 4 + dy);
        const Sample* b = detail::sample_row<Sample>(dist, block_row * 4 + dy);
        for (std::size_t bx = 0; bx < sums.size(); ++bx) {
            BlockSums& block = sums[bx];
            for (std::size_t dx = 0; dx < 4; ++dx) {
                const std::int64_t va = a[bx * 4 + dx];
                const std::int64_t vb = b[bx * 4 + dx];
                block[0] += va;
                block[1] += vb;
                block[2] += va * va + vb * vb;
                block[3] += va * vb;
            }
        }
    }
}

// Two flat 8-bit windows of 100 and 110 have s1 = 6400, s2 = 7040 and zero vars and covar, so the
// second factors cancel and the result is about 0.9955. The positive constants keep the
// denominator above zero, even for black windows.
double window_ssim(const BlockSums& w, std::int64_t c1, std::int64_t c2)
{
    const std::int64_t s1 = w[0];
    const std::int64_t s2 = w[1];
    const std::int64_t vars = w[2] * 64 - s1 * s1 - s2 * s2;
    const std::int64_t covar = w[3] * 64 - s1 * s2;
    const double numerator =
        static_cast<double>(2 * s1 * s2 + c1) * static_cast<double>(2 * covar + c2);
    const double denominator =
        static_cast<double>(s1 * s1 + s2 * s2 + c1) * static_cast<double>(vars + c2);
    return numerator / denominator;
}

template <typename Sample>
double plane_ssim(const PlaneView& ref, const PlaneView& dist)
{
    const std::uint32_t blocks_x = ref.width / 4;
    const std::uint32_t blocks_y = ref.height / 4;
    const double peak = ref.peak();
    // Adding 0.5 before the cast rounds to nearest: at peak 255, c1 is 416 and c2 is 235963.
    const auto c1 = static_cast<std::int64_t>(0.01 * 0.01 * peak * peak * 64 + 0.5);
    const auto c2 = static_cast<std::int64_t>(0.03 * 0.03 * peak * peak * 64 * 63 + 0.5);

    std::vector<BlockSums> above(blocks_x);
    std::vector<BlockSums> below(blocks_x);
    // The loop starts by swapping, so row 0 has to be in `below` beforehand.
    block_row_sums<Sample>(ref, dist, 0, below);
    double total = 0.0;
    for (std::uint32_t by = 1; by < blocks_y; ++by) {
        std::swap(above, below);
        block_row_sums<Sample>(ref, dist, by, below);
        double row = 0.0;
        for (std::uint32_t bx = 0; bx + 1 < blocks_x; ++bx) {
            BlockSums window{};
            for (std::size_t k = 0; k < 4; ++k)
                window[k] = above[bx][k] + above[bx + 1][k] + below[bx][k] + below[bx + 1][k];
            row += window_ssim(window, c1, c2);
        }
        total += row;
    }
    // A 1920x1080 plane has 480x270 blocks, hence 479 x 269 = 128851 windows. The size check in
    // ssim_y guarantees at least two blocks each way, so this is not zero.
    const double windows = static_cast<double>(blocks_x - 1) * static_cast<double>(blocks_y - 1);
    return total / windows;
}

}  // namespace

double ssim_y(const PlaneView& ref, const PlaneView& dist)
{
    if (ref.width < ssim_min_side || ref.height < ssim_min_side)
        return std::numeric_limits<double>::quiet_NaN();
    return detail::with_sample_type(
        ref, [&]<typename Sample>() { return plane_ssim<Sample>(ref, dist); });
}

}  // namespace vantor::metrics
