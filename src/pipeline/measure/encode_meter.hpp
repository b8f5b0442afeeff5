// The quality of an encode measured while it is made, against the very
// frames the encoder was given: each frame handed to the encoder is kept (its
// luma, as LumaSource reads it) until the packet that shows it has come out
// of the encoder and been decoded; then the pair is measured. Frames leave the
// decoder in display order, the order they were handed in, so the n-th decoded
// frame pairs with the n-th frame given. What is held at once is the
// encoder's delay in frames (its lookahead), not the segment.
//
// Used by a --target search: each trial encode is measured without writing a
// file and decoding it again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "metrics/frame_meter.hpp"
#include "metrics/quality_summary.hpp"
#include "pipeline/measure/luma_source.hpp"

namespace vantor::pipeline {

struct MeasuredEncode {
    metrics::QualitySummary summary;
    std::vector<double> scores;  // one per frame, in display order
};

class EncodeMeter {
public:
    // For the packets of the opened `encoder` (its codec, size, pixel format,
    // parameter sets and time base); `threads` as for metrics::make_frame_meter.
    static Result<EncodeMeter> open(const AVCodecContext& encoder, metrics::Metric metric,
                                    std::uint32_t threads);

    // The next frame handed to the encoder, as it was handed.
    Status add_source(const AVFrame& frame);

    // The next packet the encoder made.
    Status add_packet(const AVPacket& packet);

    // After the encoder's last packet: drains the decoder and pools the
    // scores. Fails when the decoder gave another number of frames than
    // were handed to the encoder.
    Result<MeasuredEncode> finish();

private:
    struct HeldLuma {
        std::vector<std::uint8_t> samples;
        std::ptrdiff_t stride_bytes = 0;
    };

    EncodeMeter(av::CodecContextPtr decoder, av::FramePtr decoded, LumaSource source,
                LumaSource output, std::unique_ptr<metrics::FrameMeter> meter)
        : decoder_(std::move(decoder)),
          decoded_(std::move(decoded)),
          source_(std::move(source)),
          output_(std::move(output)),
          meter_(std::move(meter))
    {
    }

    // Measures every frame the decoder has ready against the oldest held one.
    Status measure_ready();

    av::CodecContextPtr decoder_;
    av::FramePtr decoded_;
    LumaSource source_;
    LumaSource output_;
    std::unique_ptr<metrics::FrameMeter> meter_;
    std::deque<HeldLuma> held_;
    std::uint64_t given_ = 0;
    std::uint64_t measured_ = 0;
};

}  // namespace vantor::pipeline
