// The meters fed from memory, as a caller that holds its own pictures feeds
// them, and the metrics a build offers.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/frame_meter.hpp"
#include "metrics/metric.hpp"
#include "metrics/psnr.hpp"
#include "metrics/ssim.hpp"
#include "metrics/vmaf_meter.hpp"

namespace vantor::metrics {
namespace {

// Feeds frame meters with 8-bit pictures built in memory and checks the scores, the refusals and
// the error texts. A gradient serves as the reference, a noisy copy of it as the distorted
// picture, and their views go to the meter pair by pair through add before finish hands back the
// scores. The two VMAF tests are complementary: whether the metric is available decides which one
// runs its body and which one skips.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> samples;

    // The view borrows the samples, so the Picture must outlive it. Rows are packed without
    // padding and a sample is one byte, which is why the stride equals the width.
    PlaneView view() const
    {
        return PlaneView{.data = samples.data(),
                         .stride_bytes = width,
                         .width = width,
                         .height = height,
                         .bit_depth = 8};
    }
};

// A moving gradient, so VMAF's motion feature has something to see.
Picture gradient(std::uint32_t width, std::uint32_t height, std::uint32_t shift)
{
    // Widening the width first makes the product a size_t rather than a 32-bit value.
    Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    // Values wrap at 256, giving sharp edges as well as slopes: x = 63, y = 47, shift 0 gives 189
    // + 94 = 283, stored as 27.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            p.samples[y * width + x] = static_cast<std::uint8_t>((x * 3 + y * 2 + shift * 4) % 256);
    return p;
}

// Takes the picture by value, so the caller's original stays untouched and can serve as the
// reference.
Picture with_noise(Picture p, int amplitude, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    // The sum is formed in int and clamped before narrowing; 250 + 20 becomes 255 instead of
    // wrapping round to 14.
    for (std::uint8_t& s : p.samples)
        s = static_cast<std::uint8_t>(std::clamp(static_cast<int>(s) + noise(random), 0, 255));
    return p;
}

TEST(Metric, names_read_back_and_psnr_and_ssim_are_always_available)
{
    for (const Metric metric : all_metrics)
        EXPECT_EQ(metric_named(metric_name(metric)), metric);
    // Lookup is exact: neither other capitals nor a hyphen for the underscore is accepted.
    EXPECT_EQ(metric_named("VMAF"), std::nullopt);
    EXPECT_EQ(metric_named("psnr-y"), std::nullopt);
    EXPECT_TRUE(metric_available(Metric::psnr_y));
    EXPECT_TRUE(metric_available(Metric::ssim_y));
    EXPECT_EQ(metric_available(Metric::vmaf), vmaf_library_version().has_value());
    EXPECT_EQ(metric_available(Metric::vmaf_neg), metric_available(Metric::vmaf));
}

TEST(FrameMeter, psnr_and_ssim_meters_score_each_pair_in_order)
{
    const Picture a = gradient(64, 48, 0);
    const Picture b = with_noise(a, 6, 1);
    const Picture c = with_noise(a, 20, 2);
    for (const Metric metric : {Metric::psnr_y, Metric::ssim_y}) {
        auto meter = make_frame_meter(metric, PictureShape{64, 48, 8});
        ASSERT_TRUE(meter) << meter.error().message();
        // The identical pair stands in the middle, so scores returned in another order would not
        // match the list below.
        for (const Picture* dist : {&b, &a, &c})
            ASSERT_TRUE((*meter)->add(a.view(), dist->view()));
        auto scores = (*meter)->finish();
        ASSERT_TRUE(scores);
        const auto score = metric == Metric::psnr_y ? &psnr_y : &ssim_y;
        // Exact equality is intended: the meter must give the very doubles of the direct call, and
        // the infinite PSNR of the identical pair also compares equal.
        EXPECT_EQ(*scores,
                  (std::vector<double>{score(a.view(), b.view()), score(a.view(), a.view()),
                                       score(a.view(), c.view())}));
        EXPECT_GT((*scores)[0], (*scores)[2]);  // less noise scores higher
    }
}

TEST(FrameMeter, refuses_other_shapes_a_second_finish_and_impossible_meters)
{
    auto meter = make_frame_meter(Metric::psnr_y, PictureShape{64, 48, 8});
    ASSERT_TRUE(meter);
    const Picture small = gradient(32, 48, 0);
    const Picture right = gradient(64, 48, 0);
    const Status refused = (*meter)->add(right.view(), small.view());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Cannot measure a 32x48 at 8 bits picture with a meter for 64x48 at 8 bits");
    // Only the declared depth changes; the buffer still holds one byte per sample, so the refusal
    // must come from the shape, not from reading samples.
    PlaneView ten_bit = right.view();
    ten_bit.bit_depth = 10;
    EXPECT_FALSE((*meter)->add(ten_bit, right.view()));
    // Both pairs so far were refused, yet finish succeeds: a refusal does not spoil the meter, and
    // no accepted pair is needed.
    ASSERT_TRUE((*meter)->finish());
    EXPECT_FALSE((*meter)->finish());
    EXPECT_FALSE((*meter)->add(right.view(), right.view()));

    EXPECT_FALSE(make_frame_meter(Metric::psnr_y, PictureShape{0, 48, 8}));
    EXPECT_FALSE(make_frame_meter(Metric::psnr_y, PictureShape{64, 48, 17}));
    // One column short of SSIM's 8x8 window, so creation itself fails, before any picture is
    // added.
    auto tiny = make_frame_meter(Metric::ssim_y, PictureShape{7, 48, 8});
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().message(),
              "Cannot measure SSIM on pictures of 7x48: it needs at least 8x8");
}

TEST(FrameMeter, vmaf_without_libvmaf_names_the_alternatives_and_how_to_get_it)
{
    if (metric_available(Metric::vmaf))
        GTEST_SKIP() << "this build has libvmaf " << *vmaf_library_version();
    for (const Metric metric : {Metric::vmaf, Metric::vmaf_neg}) {
        auto meter = make_frame_meter(metric, PictureShape{64, 48, 8});
        ASSERT_FALSE(meter);
        const std::string& text = meter.error().message();
        EXPECT_EQ(text, vmaf_unavailable_text());
        for (const char* part : {"VMAF is not available in this build", "psnr", "ssim",
                                 "libvmaf-dev", "Debian 12", "Netflix's vmaf"})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    }
}

TEST(FrameMeter, vmaf_scores_every_pair_and_ranks_distortion)
{
    if (!metric_available(Metric::vmaf))
        GTEST_SKIP() << "built without libvmaf";
    constexpr int frames = 6;
    for (const Metric metric : {Metric::vmaf, Metric::vmaf_neg}) {
        auto meter = make_frame_meter(metric, PictureShape{176, 144, 8}, 2);
        ASSERT_TRUE(meter) << meter.error().message();
        for (int i = 0; i < frames; ++i) {
            // Each step of the shift adds 4 to every sample, modulo 256, so consecutive references
            // differ.
            const Picture ref = gradient(176, 144, static_cast<std::uint32_t>(i));
            // The first half identical, the second half heavily distorted.
            const Picture dist =
                i < frames / 2 ? ref : with_noise(ref, 40, static_cast<std::uint32_t>(i));
            ASSERT_TRUE((*meter)->add(ref.view(), dist.view()));
        }
        auto scores = (*meter)->finish();
        ASSERT_TRUE(scores) << scores.error().message();
        // Asserted rather than expected, because the loop and the checks below index up to frame
        // 5.
        ASSERT_EQ(scores->size(), static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            EXPECT_GE((*scores)[i], 0.0);
            EXPECT_LE((*scores)[i], 100.0);
        }
        // Frames 1 and 4 are the middles of the identical half (0 to 2) and the noisy half (3 to
        // 5). If frame 1 scored 96, frame 4 would have to stay below 76.
        EXPECT_GT((*scores)[1], 90.0) << metric_name(metric);
        EXPECT_LT((*scores)[4], (*scores)[1] - 20.0) << metric_name(metric);
    }
}

}  // namespace
}  // namespace vantor::metrics
