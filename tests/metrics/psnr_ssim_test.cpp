// PSNR-Y and SSIM-Y on planes made in memory, against values worked out by
// hand from their definitions. (Their agreement with FFmpeg's filters on real
// video is checked in tests/pipeline/measure.)
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/psnr.hpp"
#include "metrics/ssim.hpp"

namespace vantor::metrics {
namespace {

// A plane of `width` x `height` samples in rows of `stride` samples; the
// padding beyond the width holds `padding`, which no metric may read.
template <typename Sample>
struct Plane {
    Plane(std::uint32_t width_, std::uint32_t height_, std::uint32_t bit_depth_, Sample fill,
          std::uint32_t extra = 3, Sample padding = 0)
        : width(width_),
          height(height_),
          bit_depth(bit_depth_),
          stride(width_ + extra),
          samples(static_cast<std::size_t>(stride) * height_, padding)
    {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                at(x, y) = fill;
    }

    Sample& at(std::uint32_t x, std::uint32_t y)
    {
        return samples[static_cast<std::size_t>(y) * stride + x];
    }

    PlaneView view() const
    {
        return PlaneView{.data = reinterpret_cast<const std::uint8_t*>(samples.data()),
                         .stride_bytes = static_cast<std::ptrdiff_t>(stride * sizeof(Sample)),
                         .width = width,
                         .height = height,
                         .bit_depth = bit_depth};
    }

    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bit_depth;
    std::uint32_t stride;
    std::vector<Sample> samples;
};

template <typename Sample>
void fill_random(Plane<Sample>& plane, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> value(0, plane.view().peak());
    for (std::uint32_t y = 0; y < plane.height; ++y)
        for (std::uint32_t x = 0; x < plane.width; ++x)
            plane.at(x, y) = static_cast<Sample>(value(random));
}

TEST(Psnr, is_ten_log_of_peak_squared_over_the_mean_squared_error)
{
    // Differences 3, -4 and 12 in three of eight samples: SSE 169, MSE 21.125.
    Plane<std::uint8_t> ref(4, 2, 8, 100, 2, 0);
    Plane<std::uint8_t> dist(4, 2, 8, 100, 2, 255);  // padding differs and is not read
    dist.at(0, 0) = 97;
    dist.at(3, 0) = 104;
    dist.at(2, 1) = 112;
    EXPECT_EQ(squared_error_sum(ref.view(), dist.view()), 169u);
    EXPECT_DOUBLE_EQ(psnr_y(ref.view(), dist.view()), 10.0 * std::log10(255.0 * 255.0 / 21.125));

    Plane<std::uint16_t> ref10(4, 2, 10, 512);
    Plane<std::uint16_t> dist10(4, 2, 10, 512);
    dist10.at(1, 1) = 1023;  // difference 511 in one of eight samples
    EXPECT_EQ(squared_error_sum(ref10.view(), dist10.view()), 511u * 511u);
    EXPECT_DOUBLE_EQ(psnr_y(ref10.view(), dist10.view()),
                     10.0 * std::log10(1023.0 * 1023.0 / (511.0 * 511.0 / 8)));
}

TEST(Psnr, identical_planes_are_infinite_and_the_worst_case_does_not_overflow)
{
    Plane<std::uint8_t> a(17, 9, 8, 0);
    fill_random(a, 1);
    EXPECT_EQ(psnr_y(a.view(), a.view()), std::numeric_limits<double>::infinity());

    // Every 16-bit sample as far apart as it can be: SSE = n * 65535^2.
    Plane<std::uint16_t> low(257, 3, 16, 0);
    Plane<std::uint16_t> high(257, 3, 16, 65535);
    EXPECT_EQ(squared_error_sum(low.view(), high.view()), 257ull * 3ull * 65535ull * 65535ull);
    EXPECT_DOUBLE_EQ(psnr_y(low.view(), high.view()), 0.0);
}

TEST(Ssim, of_flat_planes_is_the_luminance_term_of_the_window_sums)
{
    // Flat windows have no variance and no covariance: SSIM is
    // (2 s1 s2 + c1) / (s1^2 + s2^2 + c1) with s = 64 x value.
    const auto expected = [](double a, double b, double peak) {
        const double c1 = std::floor(0.01 * 0.01 * peak * peak * 64 + 0.5);
        const double s1 = 64 * a;
        const double s2 = 64 * b;
        return (2 * s1 * s2 + c1) / (s1 * s1 + s2 * s2 + c1);
    };
    const Plane<std::uint8_t> a(24, 16, 8, 100);
    const Plane<std::uint8_t> b(24, 16, 8, 130);
    EXPECT_DOUBLE_EQ(ssim_y(a.view(), b.view()), expected(100, 130, 255));
    const Plane<std::uint16_t> a10(24, 16, 10, 0);
    const Plane<std::uint16_t> b10(24, 16, 10, 1023);
    EXPECT_DOUBLE_EQ(ssim_y(a10.view(), b10.view()), expected(0, 1023, 1023));
}

TEST(Ssim, is_exactly_one_for_identical_planes_and_symmetric)
{
    for (const std::uint32_t depth : {8u, 10u, 16u}) {
        const auto check = [&]<typename Sample>(Sample) {
            Plane<Sample> a(37, 21, depth, 0);
            Plane<Sample> b(37, 21, depth, 0);
            fill_random(a, depth);
            fill_random(b, depth + 1);
            EXPECT_EQ(ssim_y(a.view(), a.view()), 1.0) << depth;
            EXPECT_EQ(ssim_y(a.view(), b.view()), ssim_y(b.view(), a.view())) << depth;
            EXPECT_LT(ssim_y(a.view(), b.view()), 0.1) << depth;  // unrelated noise
        };
        if (depth == 8)
            check(std::uint8_t{});
        else
            check(std::uint16_t{});
    }
}

TEST(Ssim, reads_only_whole_4x4_blocks_and_needs_one_8x8_window)
{
    // 13x10 holds 3x2 whole blocks: columns 12 and rows 8..9 are not read.
    Plane<std::uint8_t> a(13, 10, 8, 0);
    fill_random(a, 7);
    Plane<std::uint8_t> b = a;
    const double before = ssim_y(a.view(), b.view());
    for (std::uint32_t y = 0; y < 10; ++y)
        b.at(12, y) = static_cast<std::uint8_t>(255 - b.at(12, y));
    for (std::uint32_t x = 0; x < 13; ++x)
        b.at(x, 9) = static_cast<std::uint8_t>(255 - b.at(x, 9));
    EXPECT_EQ(ssim_y(a.view(), b.view()), before);
    b.at(11, 7) = static_cast<std::uint8_t>(b.at(11, 7) ^ 0x80);  // inside the last block: read
    EXPECT_LT(ssim_y(a.view(), b.view()), before);

    const Plane<std::uint8_t> narrow(7, 16, 8, 50);
    const Plane<std::uint8_t> short_plane(16, 7, 8, 50);
    EXPECT_TRUE(std::isnan(ssim_y(narrow.view(), narrow.view())));
    EXPECT_TRUE(std::isnan(ssim_y(short_plane.view(), short_plane.view())));
}

}  // namespace
}  // namespace vantor::metrics
