// The quality metrics on full-HD luma fed from memory, as --measure and a
// search over encodes feed them: frames per second of PSNR-Y and SSIM-Y (one
// thread) and of VMAF (libvmaf's threads, when the build has it), for 8- and
// 10-bit pictures.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "metrics/frame_meter.hpp"
#include "metrics/metric.hpp"

namespace {

namespace metrics = vantor::metrics;

constexpr std::uint32_t frame_width = 1920;
constexpr std::uint32_t frame_height = 1080;

// A noisy picture and a lightly distorted copy, `bit_depth` bits per sample.
struct PicturePair {
    explicit PicturePair(std::uint32_t depth) : bit_depth(depth)
    {
        const std::size_t bytes = std::size_t{frame_width} * frame_height * (depth > 8 ? 2 : 1);
        reference.resize(bytes);
        distorted.resize(bytes);
        std::mt19937 rng(depth);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> noise(-2, 2);
        for (std::size_t i = 0; i < bytes; ++i) {
            reference[i] = static_cast<std::uint8_t>(byte(rng));
            distorted[i] = static_cast<std::uint8_t>(reference[i] + noise(rng));
        }
        if (depth > 8) {  // keep 16-bit samples below 2^depth
            for (std::size_t i = 1; i < bytes; i += 2) {
                reference[i] &= static_cast<std::uint8_t>((1u << (depth - 8)) - 1u);
                distorted[i] = reference[i];
            }
        }
    }

    metrics::PlaneView view(const std::vector<std::uint8_t>& samples) const
    {
        return metrics::PlaneView{
            .data = samples.data(),
            .stride_bytes = static_cast<std::ptrdiff_t>(frame_width * (bit_depth > 8 ? 2 : 1)),
            .width = frame_width,
            .height = frame_height,
            .bit_depth = bit_depth};
    }

    std::uint32_t bit_depth;
    std::vector<std::uint8_t> reference;
    std::vector<std::uint8_t> distorted;
};

// Sequences this long are measured per iteration, from making the meter to
// its last score, so work libvmaf's threads finish later is counted too.
constexpr int sequence_frames = 10;

// args: metric, bit depth
void BM_meter(benchmark::State& state)
{
    const auto metric = static_cast<metrics::Metric>(state.range(0));
    const auto depth = static_cast<std::uint32_t>(state.range(1));
    if (!metrics::metric_available(metric)) {
        state.SkipWithError("built without libvmaf");
        return;
    }
    const PicturePair pair(depth);
    for (auto _ : state) {
        auto meter = metrics::make_frame_meter(
            metric, metrics::PictureShape{frame_width, frame_height, depth});
        if (!meter) {
            state.SkipWithError("cannot make the meter");
            return;
        }
        for (int i = 0; i < sequence_frames; ++i) {
            if (!(*meter)->add(pair.view(pair.reference), pair.view(pair.distorted))) {
                state.SkipWithError("measuring failed");
                return;
            }
        }
        auto scores = (*meter)->finish();
        benchmark::DoNotOptimize(scores);
    }
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * sequence_frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_meter)
    ->ArgsProduct({{static_cast<int>(metrics::Metric::psnr_y),
                    static_cast<int>(metrics::Metric::ssim_y),
                    static_cast<int>(metrics::Metric::vmaf)},
                   {8, 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
