// Grey conversion of one full-HD decoded frame, as Pass 1 does it for every
// frame: the converter (luma table where the format allows it) against a
// plain swscale call with the same settings, for limited- and full-range
// 4:2:0 and for a 10-bit format that always goes through swscale.
#include <cstddef>
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "av/handles.hpp"
#include "pipeline/input/grey_converter.hpp"

namespace {

namespace av = vantor::av;

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;

// Reseeds its generator on each call, so both benchmarks get the same bytes for a given format.
// Returns null when the buffers cannot be allocated, which the callers turn into a skipped run.
av::FramePtr noise_frame(AVPixelFormat format)
{
    av::FramePtr frame = av::make_frame();
    frame->format = format;
    frame->width = frame_width;
    frame->height = frame_height;
    // The planes are sized from the format, width and height set above, so those must come first;
    // alignment 0 leaves the choice to FFmpeg.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    std::mt19937 rng(1080);
    std::uniform_int_distribution<int> byte(0, 255);
    // Going by buffers rather than planes fills luma, chroma and row padding alike, without
    // needing the layout of each format.
    for (const AVBufferRef* buffer : frame->buf)
        if (buffer != nullptr)
            for (std::size_t i = 0; i < buffer->size; ++i)
                buffer->data[i] = static_cast<std::uint8_t>(byte(rng));
    return frame;
}

// Call it after the timing loop, when the iteration count is final; kIsRate then divides that
// count by the elapsed time.
void set_frame_rate(benchmark::State& state)
{
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// arg: pixel format
void BM_converter(benchmark::State& state)
{
    // Hides swscale's warnings, such as the one about the deprecated YUVJ formats.
    av_log_set_level(AV_LOG_ERROR);
    const auto format = static_cast<AVPixelFormat>(state.range(0));
    auto converter = vantor::pipeline::GreyConverter::create(frame_width, frame_height, format);
    const av::FramePtr decoded = noise_frame(format);
    const av::FramePtr grey = av::make_frame();
    if (!converter.ok() || !decoded || !grey) {
        state.SkipWithError("cannot set up the conversion");
        return;
    }
    for (auto _ : state) {
        if (!converter->convert(*decoded, *grey).ok()) {
            state.SkipWithError("conversion failed");
            return;
        }
        // Nothing reads the output, so these two calls keep the compiler from dropping the writes
        // to it.
        benchmark::DoNotOptimize(grey->data[0]);
        benchmark::ClobberMemory();
    }
    state.SetLabel(converter->uses_luma_table() ? "luma table" : "swscale");
    set_frame_rate(state);
}

// arg: pixel format
void BM_swscale(benchmark::State& state)
{
    av_log_set_level(AV_LOG_ERROR);
    const auto format = static_cast<AVPixelFormat>(state.range(0));
    // Equal source and destination sizes leave only the format conversion to do.
    const av::SwsContextPtr scaler(sws_getContext(frame_width, frame_height, format, frame_width,
                                                  frame_height, AV_PIX_FMT_GRAY8, SWS_BILINEAR,
                                                  nullptr, nullptr, nullptr));
    const av::FramePtr decoded = noise_frame(format);
    const av::FramePtr grey = av::make_frame();
    grey->format = AV_PIX_FMT_GRAY8;
    grey->width = frame_width;
    grey->height = frame_height;
    // Allocating the output before the loop keeps that cost out of the timing.
    if (!scaler || !decoded || av_frame_get_buffer(grey.get(), 32) < 0) {
        state.SkipWithError("cannot set up the conversion");
        return;
    }
    for (auto _ : state) {
        // Slice start 0 and the full height hand over the whole picture in one call.
        sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, frame_height, grey->data,
                  grey->linesize);
        benchmark::DoNotOptimize(grey->data[0]);
        benchmark::ClobberMemory();
    }
    set_frame_rate(state);
}

BENCHMARK(BM_converter)
    ->ArgName("format")
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ420P)
    ->Arg(AV_PIX_FMT_YUV420P10LE)
    ->Unit(benchmark::kMillisecond);
// Same formats in the same order as above, so the results pair up.
BENCHMARK(BM_swscale)
    ->ArgName("format")
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUVJ420P)
    ->Arg(AV_PIX_FMT_YUV420P10LE)
    ->Unit(benchmark::kMillisecond);

}  // namespace
