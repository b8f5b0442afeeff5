/*
 * Sums squared luma differences as integers, then turns their mean into decibels. The sample type
 * is picked from `ref` alone, so `dist` must have the same depth.
 */
#include "metrics/psnr.hpp"

#include <cmath>
#include <limits>

#include "metrics/sample_rows.hpp"

namespace vantor::metrics {

std::uint64_t squared_error_sum(const PlaneView& ref, const PlaneView& dist)
{
    return detail::with_sample_type(ref, [&]<typename Sample>() {
        std::uint64_t total = 0;
        for (std::uint32_t y = 0; y < ref.height; ++y) {
            const Sample* a = detail::sample_row<Sample>(ref, y);
            const Sample* b = detail::sample_row<Sample>(dist, y);
            // Each squared difference is below 2^32, so the 64-bit total holds
            // any picture of fewer than 2^32 samples.
            for (std::uint32_t x = 0; x < ref.width; ++x) {
                // Signed 64-bit matters: 0 - 255 must give -255, and a 16-bit difference squared
                // can reach 65535^2 = 4294836225, too large for 32 bits.
                const std::int64_t d =
                    static_cast<std::int64_t>(a[x]) - static_cast<std::int64_t>(b[x]);
                total += static_cast<std::uint64_t>(d * d);
            }
        }
        return total;
    });
}

double psnr_from_mse(double mse, std::uint32_t peak)
{
    // Identical planes would otherwise divide by zero below.
    if (mse <= 0.0)
        return std::numeric_limits<double>::infinity();
    const double peak_squared = static_cast<double>(peak) * static_cast<double>(peak);
    // At peak 255 an mse of 6.5025 gives 65025 / 6.5025 = 10000, so 40 dB.
    return 10.0 * std::log10(peak_squared / mse);
}

double psnr_y(const PlaneView& ref, const PlaneView& dist)
{
    const double samples = static_cast<double>(ref.width) * static_cast<double>(ref.height);
    const double mse = static_cast<double>(squared_error_sum(ref, dist)) / samples;
    return psnr_from_mse(mse, ref.peak());
}

}  // namespace vantor::metrics
