// Analysis engine throughput on full-HD frame pairs: the production path
// (process_frame with the CPU's best kernel) against the reference path (the
// double-precision definition block by block), single thread, B = 4 and 8.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "dravel/analysis/block_norm.hpp"
#include "dravel/analysis/dravel_analyser.hpp"

namespace {

using vantor::dravel::DravelAnalyser;
using vantor::dravel::InterlaceMode;

constexpr std::uint32_t frame_width = 1920;
constexpr std::uint32_t frame_height = 1080;
// One engine takes every frame of a run, as in the analysis pass, so the
// figures include the growth of the map storage; the run length is fixed to
// keep memory bounded (300 maps at B = 4 are 155 MB).
constexpr std::int64_t frames_per_run = 300;

struct FramePair {
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
};

// Fixed-seed noise plus a bright square that moves 8 px between the frames,
// so the maps carry both texture and motion.
const FramePair& frames()
{
    static const FramePair pair = [] {
        std::mt19937 rng(1080);
        std::uniform_int_distribution<int> noise(0, 63);
        FramePair p;
        p.a.resize(static_cast<std::size_t>(frame_width) * frame_height);
        p.b.resize(p.a.size());
        for (std::size_t i = 0; i < p.a.size(); ++i) {
            p.a[i] = static_cast<std::uint8_t>(noise(rng));
            p.b[i] = static_cast<std::uint8_t>(noise(rng));
        }
        for (std::uint32_t y = 400; y < 700; ++y) {
            for (std::uint32_t x = 800; x < 1100; ++x) {
                p.a[static_cast<std::size_t>(y) * frame_width + x] = 230;
                p.b[static_cast<std::size_t>(y) * frame_width + x + 8] = 230;
            }
        }
        return p;
    }();
    return pair;
}

std::unique_ptr<DravelAnalyser> fresh_engine(std::uint16_t block_px, InterlaceMode interlace)
{
    auto engine =
        std::make_unique<DravelAnalyser>(frame_width, frame_height, block_px, 25, 1, interlace);
    // Two frames first, so every timed frame builds a map (and, interlaced,
    // takes the half-scan path with its probe).
    const FramePair& f = frames();
    engine->process_frame(f.a.data(), f.a.size(), frame_width);
    engine->process_frame(f.b.data(), f.b.size(), frame_width);
    return engine;
}

void set_block_counters(benchmark::State& state, std::uint16_t block_px)
{
    const double blocks =
        static_cast<double>(frame_width / block_px) * static_cast<double>(frame_height / block_px);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["blocks/s"] = benchmark::Counter(
        blocks * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

long minor_page_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// args: block size, interlace mode
void BM_process_frame(benchmark::State& state)
{
    const auto block_px = static_cast<std::uint16_t>(state.range(0));
    const auto interlace = static_cast<InterlaceMode>(state.range(1));
    const FramePair& f = frames();
    std::unique_ptr<DravelAnalyser> engine = fresh_engine(block_px, interlace);
    std::uint32_t fed = 0;
    const long faults_before = minor_page_faults();
    for (auto _ : state) {
        const std::vector<std::uint8_t>& frame = fed % 2 == 0 ? f.a : f.b;
        engine->process_frame(frame.data(), frame.size(), frame_width);
        ++fed;
        benchmark::DoNotOptimize(engine->maps().data());
    }
    // Fresh memory for each new map has to be faulted in; on some virtual
    // machines that costs more than the analysis itself, so it is shown.
    state.counters["faults/frame"] =
        static_cast<double>(minor_page_faults() - faults_before) / static_cast<double>(fed);
    state.SetLabel(vantor::dravel::active_block_norm_kernel().name);
    set_block_counters(state, block_px);
}

// The definition as written: each block copied into double matrices and
// handed to block_norm_reference.
void BM_reference_frame(benchmark::State& state)
{
    const auto block_px = static_cast<std::uint16_t>(state.range(0));
    const FramePair& f = frames();
    const std::uint32_t cols = frame_width / block_px;
    const std::uint32_t rows = frame_height / block_px;
    std::vector<float> map(static_cast<std::size_t>(cols) * rows);
    for (auto _ : state) {
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < cols; ++c) {
                double p[64];
                double q[64];
                for (std::size_t i = 0; i < block_px; ++i) {
                    for (std::size_t j = 0; j < block_px; ++j) {
                        const std::size_t at = (r * block_px + i) * frame_width + c * block_px + j;
                        p[i * block_px + j] = f.a[at];
                        q[i * block_px + j] = f.b[at];
                    }
                }
                map[static_cast<std::size_t>(r) * cols + c] =
                    vantor::dravel::block_norm_reference(p, q, block_px);
            }
        }
        benchmark::DoNotOptimize(map.data());
        benchmark::ClobberMemory();
    }
    set_block_counters(state, block_px);
}

// Each kernel on its own over one whole frame pair, without intake or map
// bookkeeping: shows what the vectorised kernel gains over the portable one.
void BM_kernel_frame(benchmark::State& state)
{
    const auto block_px = static_cast<std::uint16_t>(state.range(0));
    const auto kernels = vantor::dravel::available_block_norm_kernels();
    const auto index = static_cast<std::size_t>(state.range(1));
    if (index >= kernels.size()) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    const vantor::dravel::BlockNormKernel& kernel = kernels[index];
    const FramePair& f = frames();
    const std::uint32_t cols = frame_width / block_px;
    const std::uint32_t rows = frame_height / block_px;
    std::vector<float> map(static_cast<std::size_t>(cols) * rows);
    const vantor::dravel::BlockRowKernel row = kernel.for_block_size(block_px);
    for (auto _ : state) {
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::size_t offset = static_cast<std::size_t>(r) * block_px * frame_width;
            row(f.a.data() + offset, f.b.data() + offset, frame_width, 0, 1, cols,
                map.data() + static_cast<std::size_t>(r) * cols);
        }
        benchmark::DoNotOptimize(map.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(kernel.name);
    set_block_counters(state, block_px);
}

BENCHMARK(BM_process_frame)
    ->ArgNames({"B", "interlace"})
    ->Args({8, 0})
    ->Args({8, 2})
    ->Args({4, 0})
    ->Args({4, 2})
    ->Iterations(frames_per_run)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_frame)->ArgName("B")->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kernel_frame)
    ->ArgNames({"B", "kernel"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({8, 2})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
