/*
 * Decodes an encoder's packets as they appear and scores each decoded picture against a stored
 * copy of its source frame. add_source appends a copy to a queue, add_packet feeds the decoder,
 * and measure_ready takes one copy from the front for each picture that comes out. A frame must
 * therefore be added before the packet that shows it is passed in. finish comes last, because it
 * ends the decoder's stream, and it compares the two frame counts before it pools the scores.
 */
#include "pipeline/measure/encode_meter.hpp"

#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "av/av_error.hpp"
#include "pipeline/input/decoder_steps.hpp"

namespace vantor::pipeline {

namespace {

// Codec id, size, pixel format and extradata travel from encoder to decoder through
// AVCodecParameters. The encoder must already be open, because its extradata is not there before.
Result<av::CodecContextPtr> decoder_for(const AVCodecContext& encoder)
{
    av::CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters)
        return av::error(AVERROR(ENOMEM));
    if (const int ret = avcodec_parameters_from_context(parameters.get(), &encoder); ret < 0)
        return av::error(ret);
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
        return Error(fmt::format("No decoder for {}", avcodec_get_name(parameters->codec_id)));
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return av::error(AVERROR(ENOMEM));
    if (const int ret = avcodec_parameters_to_context(decoder.get(), parameters.get()); ret < 0)
        return av::error(ret);
    // Packets leave an encoder stamped in its time base, which AVCodecParameters does not carry,
    // so it is set separately.
    decoder->pkt_timebase = encoder.time_base;
    // One thread: no frame-threading delay, and the cores belong to the encoder.
    decoder->thread_count = 1;
    if (const int ret = avcodec_open2(decoder.get(), codec, nullptr); ret < 0)
        return av::error(ret);
    return decoder;
}

}  // namespace

Result<EncodeMeter> EncodeMeter::open(const AVCodecContext& encoder, metrics::Metric metric,
                                      std::uint32_t threads)
{
    const auto width = static_cast<std::uint32_t>(encoder.width);
    const auto height = static_cast<std::uint32_t>(encoder.height);
    auto decoder = decoder_for(encoder);
    if (!decoder)
        return std::move(decoder).error().wrapped("Cannot decode the encoder's packets");
    // Both luma sources are built from the encoder's size and format, so one PictureShape
    // describes both sides of every pair.
    auto source = LumaSource::create(width, height, encoder.pix_fmt);
    if (!source)
        return std::move(source).error();
    auto output = LumaSource::create(width, height, encoder.pix_fmt);
    if (!output)
        return std::move(output).error();
    auto meter = metrics::make_frame_meter(
        metric, metrics::PictureShape{width, height, source->bit_depth()}, threads);
    if (!meter)
        return std::move(meter).error();
    av::FramePtr decoded = av::make_frame();
    if (!decoded)
        return av::error(AVERROR(ENOMEM));
    return EncodeMeter(std::move(decoder).value(), std::move(decoded), std::move(source).value(),
                       std::move(output).value(), std::move(meter).value());
}

Status EncodeMeter::add_source(const AVFrame& frame)
{
    auto luma = source_.luma_of(frame);
    if (!luma)
        return std::move(luma).error();
    // The view points into the frame or into source_'s converted picture, and either may change
    // before the matching packet is decoded, hence the copy.
    const metrics::PlaneView& view = luma.value();
    // Rows are stored without padding: a 1920-sample row takes 1920 bytes, or 3840 when samples
    // are two bytes wide. The source stride may be larger, so the copy goes row by row.
    const std::size_t row_bytes = std::size_t{view.width} * (view.wide() ? 2 : 1);
    HeldLuma held;
    held.stride_bytes = static_cast<std::ptrdiff_t>(row_bytes);
    held.samples.resize(row_bytes * view.height);
    for (std::uint32_t y = 0; y < view.height; ++y)
        std::memcpy(held.samples.data() + y * row_bytes, view.row(y), row_bytes);
    held_.push_back(std::move(held));
    ++given_;
    return success();
}

Status EncodeMeter::add_packet(const AVPacket& packet)
{
    VANTOR_TRY(send_packet(*decoder_, packet));
    return measure_ready();
}

Status EncodeMeter::measure_ready()
{
    while (receive_frame(*decoder_, *decoded_)) {
        // Also guards front() below, which must not be called on an empty deque.
        if (held_.empty())
            return Error(
                fmt::format("The encode gave more frames than the {} it was given", given_));
        auto luma = output_.luma_of(*decoded_);
        if (!luma)
            return std::move(luma).error();
        const HeldLuma& held = held_.front();
        const metrics::PlaneView& dist = luma.value();
        const metrics::PlaneView ref{
            .data = held.samples.data(),
            .stride_bytes = held.stride_bytes,
            .width = dist.width,
            .height = dist.height,
            .bit_depth = source_.bit_depth(),
        };
        VANTOR_TRY(meter_->add(ref, dist));
        // ref points into this entry's samples, so the entry may go only after add has returned.
        held_.pop_front();
        ++measured_;
    }
    return success();
}

Result<MeasuredEncode> EncodeMeter::finish()
{
    VANTOR_TRY(send_end_of_stream(*decoder_));
    VANTOR_TRY(measure_ready());
    // Surplus frames already fail in measure_ready, so a difference here means missing ones: 48
    // given and 47 measured leaves one copy still held.
    if (measured_ != given_)
        return Error(
            fmt::format("The encode decoded to {} frames, {} were encoded", measured_, given_));
    auto scores = meter_->finish();
    if (!scores)
        return std::move(scores).error();
    // Only the mean is wanted; the frames' times matter to the worst second alone.
    std::vector<double> times(scores->size());
    for (std::size_t i = 0; i < times.size(); ++i)
        times[i] = static_cast<double>(i);
    // Braced initialisers run in order, so summarize reads the scores before the next member moves
    // them out. MeasuredEncode must keep summary declared ahead of scores.
    MeasuredEncode measured{.summary = metrics::summarize(meter_->metric(), scores.value(), times),
                            .scores = std::move(scores).value()};
    return measured;
}

}  // namespace vantor::pipeline
