// What keeping every map costs, apart from computing it: one full-HD map per
// iteration appended to a fresh MapStore (first writes to new memory, as in a
// run), against the same copies into memory that was written before timing.
// The gap between the two is the operating system's price for fresh pages,
// which every whole-frame figure of the engine includes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "dravel/analysis/map_store.hpp"

namespace {

constexpr std::int64_t maps_per_run = 300;

std::size_t full_hd_map_floats(std::int64_t block_px)
{
    return static_cast<std::size_t>(1920 / block_px) * static_cast<std::size_t>(1080 / block_px);
}

std::vector<float> sample_map(std::size_t floats)
{
    std::vector<float> map(floats);
    for (std::size_t i = 0; i < floats; ++i)
        map[i] = static_cast<float>(i % 997) * 0.5f;
    return map;
}

long minor_page_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// arg: block size
void BM_map_store_append(benchmark::State& state)
{
    const std::size_t floats = full_hd_map_floats(state.range(0));
    const std::vector<float> map = sample_map(floats);
    vantor::dravel::MapStore store;
    const long faults_before = minor_page_faults();
    for (auto _ : state) {
        std::memcpy(store.append(floats), map.data(), floats * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.counters["faults/map"] = static_cast<double>(minor_page_faults() - faults_before) /
                                   static_cast<double>(state.iterations());
    state.counters["MB/map"] = static_cast<double>(floats * sizeof(float)) / 1e6;
}

// arg: block size
void BM_map_copy_to_written_memory(benchmark::State& state)
{
    const std::size_t floats = full_hd_map_floats(state.range(0));
    const std::vector<float> map = sample_map(floats);
    std::vector<float> maps(floats * static_cast<std::size_t>(maps_per_run), 1.0f);
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(maps.data() + next * floats, map.data(), floats * sizeof(float));
        next = std::min(next + 1, static_cast<std::size_t>(maps_per_run) - 1);
        benchmark::ClobberMemory();
    }
    state.counters["MB/map"] = static_cast<double>(floats * sizeof(float)) / 1e6;
}

BENCHMARK(BM_map_store_append)
    ->ArgName("B")
    ->Arg(8)
    ->Arg(4)
    ->Iterations(maps_per_run)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_copy_to_written_memory)
    ->ArgName("B")
    ->Arg(8)
    ->Arg(4)
    ->Iterations(maps_per_run)
    ->Unit(benchmark::kMillisecond);

}  // namespace
