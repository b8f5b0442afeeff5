#include "video/encoder/video_encoder.hpp"

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "video/container/chapters.hpp"
#include "video/container/container_tags.hpp"
#include "video/container/stream_metadata.hpp"
#include "video/container/stream_plan.hpp"
#include "video/encoder/codec_setup.hpp"

namespace vantor::video {

namespace {

const std::string& output_name(const EncoderSettings& settings)
{
    return settings.output_name.empty() ? settings.output_path : settings.output_name;
}

}  // namespace

Result<VideoEncoder> VideoEncoder::open(const EncoderSettings& settings,
                                        const AVFormatContext& input)
{
    VideoEncoder encoder;
    encoder.settings_ = settings;

    auto output = create_output(settings.output_path, output_name(settings));
    if (!output)
        return std::move(output).error();
    encoder.output_ = std::move(output).value();
    AVFormatContext& container = *encoder.output_;

    // Containers such as MP4 and Matroska want the parameter sets in the
    // stream header rather than in the first packet.
    auto codec = open_codec(settings, (container.oformat->flags & AVFMT_GLOBALHEADER) != 0);
    if (!codec)
        return std::move(codec).error();
    OpenedCodec& opened = codec.value();
    encoder.codec_ = std::move(opened.context);
    encoder.keyint_frames_ = opened.keyint_frames;

    const bool has_input_stream = settings.input_video_index >= 0 &&
                                  static_cast<unsigned>(settings.input_video_index) <
                                      input.nb_streams;
    auto video_index = add_video_stream(
        container, *encoder.codec_,
        VideoStreamSource{
            .description = settings.source,
            .time_base = settings.input_time_base,
            .input_stream = has_input_stream ? input.streams[settings.input_video_index] : nullptr,
        });
    if (!video_index)
        return std::move(video_index).error();
    encoder.video_stream_index_ = video_index.value();
    const StreamPlan plan =
        plan_streams(input, settings.input_video_index, *container.oformat, settings.carriage);
    if (auto copied = copy_container_tags(input, container, plan.carries_timecode); !copied)
        return std::move(copied).error().wrapped("Cannot describe the output");
    if (auto copied = copy_chapters(input, container); !copied)
        return std::move(copied).error().wrapped("Cannot copy the chapters");
    encoder.encoder_time_base_ = encoder.codec_->time_base;

    for (const StreamCarriage& planned : plan.streams)
        if (planned.carriage == Carriage::refused)
            return Error(fmt::format("The {} container cannot hold stream #{}",
                                     container.oformat->name, planned.input_index));
    if (has_input_stream && plan.carries_timecode) {
        const AVRational frame_rate{static_cast<int>(settings.frame_rate_num),
                                    static_cast<int>(settings.frame_rate_den)};
        if (auto copied = copy_timecode(*input.streams[settings.input_video_index],
                                        *container.streams[encoder.video_stream_index_],
                                        frame_rate);
            !copied)
            return std::move(copied).error().wrapped("Cannot describe the output video stream");
    }
    auto carried = CarriedStreams::declare(container, input, plan);
    if (!carried)
        return std::move(carried).error();
    encoder.carried_ = std::move(carried).value();

    encoder.clock_ = FrameClock(frame_step_ticks(settings.input_time_base.num,
                                                 settings.input_time_base.den,
                                                 settings.frame_rate_num, settings.frame_rate_den));
    encoder.converter_ = FrameConverter(settings.width, settings.height, opened.pixel_format);
    return encoder;
}

Status VideoEncoder::write_header()
{
    if (!output_ || !codec_)
        return Error("The video encoder is not open");
    if (header_written_)
        return Error("The output header is already written");
    VANTOR_TRY(video::write_header(*output_));
    header_written_ = true;
    return success();
}

EncoderSummary VideoEncoder::summary() const
{
    return EncoderSummary{
        .encoder_name = settings_.encoder_name,
        .width = settings_.width,
        .height = settings_.height,
        .crf = settings_.crf,
        .keyint_s = settings_.keyint,
        .keyint_frames = keyint_frames_,
        .epsilon = settings_.epsilon,
        .kmax = settings_.kmax,
        .time_base_num = encoder_time_base_.num,
        .time_base_den = encoder_time_base_.den,
    };
}

Status VideoEncoder::check_writable() const
{
    if (!output_ || !codec_)
        return Error("The video encoder is not open");
    if (!header_written_)
        return Error("The output header is not written yet");
    if (finished_)
        return Error("The output is already finished");
    return success();
}

Status VideoEncoder::submit_frame(const AVFrame& frame, const FrameGuidance& guidance)
{
    VANTOR_TRY(check_writable());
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

    if (const int rc = avcodec_send_frame(codec_.get(), encoder_frame.get()); rc < 0)
        return av::error("Cannot send a frame to the encoder", rc);
    VANTOR_TRY(drain_packets());
    ++frames_submitted_;
    return success();
}

Status VideoEncoder::drain_packets()
{
    av::PacketPtr packet = av::make_packet();
    if (!packet)
        return av::error("Cannot take a packet from the encoder", AVERROR(ENOMEM));
    const AVRational output_time_base = output_->streams[video_stream_index_]->time_base;
    for (;;) {
        const int rc = avcodec_receive_packet(codec_.get(), packet.get());
        // "Needs more frames" and "ended" are states; anything else is a
        // failure of the encoder, which would otherwise lose frames unnoticed.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return success();
        if (rc < 0)
            return av::error("Cannot take a packet from the encoder", rc);
        packet->stream_index = static_cast<int>(video_stream_index_);
        av_packet_rescale_ts(packet.get(), encoder_time_base_, output_time_base);
        if (packet->duration <= 0) {
            // A packet left without a duration would give MP4's last sample
            // no length, and the edit list would then hide that frame from
            // every reader.
            packet->duration =
                av_rescale_q(clock_.packet_duration(), encoder_time_base_, output_time_base);
        }
        const Status written = write_packet(*packet);
        av_packet_unref(packet.get());
        if (!written)
            return written;
    }
}

Status VideoEncoder::write_packet(AVPacket& packet)
{
    return write_interleaved(*output_, packet);
}

Status VideoEncoder::write_carried_packet(const AVPacket& packet)
{
    VANTOR_TRY(check_writable());
    return carried_.write(*output_, packet);
}

Status VideoEncoder::finish()
{
    VANTOR_TRY(check_writable());
    // Whatever happens below, the encoder has been told the stream ended.
    finished_ = true;
    if (const int rc = avcodec_send_frame(codec_.get(), nullptr); rc < 0)
        return av::error("Cannot end the encoder's stream", rc);
    VANTOR_TRY(drain_packets());
    VANTOR_TRY(carried_.finish(*output_));
    if (const int rc = av_write_trailer(output_.get()); rc != 0)
        return av::error("Cannot write output trailer", rc);
    // Closed here rather than at destruction, so that a failure to close is
    // reported and a complete file is known to be complete.
    if ((output_->oformat->flags & AVFMT_NOFILE) == 0) {
        if (const int rc = avio_closep(&output_->pb); rc < 0)
            return av::error(fmt::format("Cannot close output: {}", output_name(settings_)), rc);
    }
    return success();
}

}  // namespace vantor::video
