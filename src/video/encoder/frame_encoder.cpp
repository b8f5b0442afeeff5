/*
 * Feeds decoded frames to the opened encoder and passes the resulting packets to the caller's
 * handler. Each submission stamps the frame, prepares an encoder frame from it, sends that and
 * drains whatever is ready; finishing sends the end of stream and drains the rest. The clock
 * supplies both the pts of frames and the fallback duration of packets, so stamping comes before
 * draining.
 */
#include "video/encoder/frame_encoder.hpp"

#include "av/av_error.hpp"
#include "video/encoder/codec_setup.hpp"

namespace vantor::video {

Result<FrameEncoder> FrameEncoder::open(const EncoderSettings& settings, bool global_header)
{
    auto codec = open_codec(settings, global_header);
    if (!codec)
        return std::move(codec).error();
    OpenedCodec& opened = codec.value();
    FrameEncoder encoder;
    encoder.codec_ = std::move(opened.context);
    encoder.keyint_frames_ = opened.keyint_frames;
    encoder.time_base_ = encoder.codec_->time_base;
    encoder.clock_ =
        FrameClock(frame_step_ticks(settings.input_time_base.num, settings.input_time_base.den,
                                    settings.frame_rate_num, settings.frame_rate_den));
    encoder.converter_ = FrameConverter(settings.width, settings.height, opened.pixel_format);
    return encoder;
}

Status FrameEncoder::submit_frame(const AVFrame& frame, const FrameGuidance& guidance,
                                  const PacketHandler& take)
{
    // Checked before the clock is stamped, so a refused call leaves the timing state as it was.
    if (!codec_ || finished_)
        return Error("The video encoder is not open");
    // The decoded frame's duration is in the input time base, which the
    // encoder uses too.
    const std::int64_t pts = clock_.stamp(
        FrameTimes{
            .pts = frame.pts,
            .best_effort = frame.best_effort_timestamp,
            .duration = frame.pkt_duration,
        },
        frames_submitted_);
    auto prepared = prepare_encoder_frame(converter_, frame, pts, guidance);
    if (!prepared)
        return std::move(prepared).error();
    const av::FramePtr encoder_frame = std::move(prepared).value();

    // EAGAIN counts as a failure here too, which works because each earlier successful call
    // drained the encoder down to EAGAIN.
    if (const int rc = avcodec_send_frame(codec_.get(), encoder_frame.get()); rc < 0)
        return av::error("Cannot send a frame to the encoder", rc);
    VANTOR_TRY(drain(take));
    // Reached only when both sending and draining succeeded.
    ++frames_submitted_;
    return success();
}

Status FrameEncoder::finish(const PacketHandler& take)
{
    if (!codec_ || finished_)
        return Error("The video encoder is not open");
    // Whatever happens below, the encoder has been told the stream ended.
    finished_ = true;
    // A null frame puts the encoder into draining mode, so the drain below runs until AVERROR_EOF.
    if (const int rc = avcodec_send_frame(codec_.get(), nullptr); rc < 0)
        return av::error("Cannot end the encoder's stream", rc);
    return drain(take);
}

Status FrameEncoder::drain(const PacketHandler& take)
{
    av::PacketPtr packet = av::make_packet();
    if (!packet)
        return av::error("Cannot take a packet from the encoder", AVERROR(ENOMEM));
    for (;;) {
        const int rc = avcodec_receive_packet(codec_.get(), packet.get());
        // "Needs more frames" and "ended" are states; anything else is a
        // failure of the encoder, which would otherwise lose frames unnoticed.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return success();
        if (rc < 0)
            return av::error("Cannot take a packet from the encoder", rc);
        const Status taken = take(*packet, clock_.packet_duration());
        // Released before the handler's status is checked, so the data is freed on failure as well
        // and the same packet object can be filled again.
        av_packet_unref(packet.get());
        if (!taken)
            return taken;
    }
}

}  // namespace vantor::video
