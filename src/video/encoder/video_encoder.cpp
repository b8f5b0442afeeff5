/*
 * Builds an output from the settings and an opened input, then funnels encoded and carried packets
 * into it. Opening creates the container, opens the encoder to suit it, adds the video stream and
 * declares the carried ones; writing the header then unlocks the writing methods, and finishing
 * locks them again. Packets from the encoder held here and packets encoded elsewhere meet in
 * write_video, which moves them to the output stream's time base. Two flags, read by
 * check_writable, enforce the call order.
 */
#include "video/encoder/video_encoder.hpp"

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "video/container/chapters.hpp"
#include "video/container/container_tags.hpp"
#include "video/container/stream_metadata.hpp"
#include "video/container/stream_plan.hpp"

namespace vantor::video {

namespace {

// The result refers into settings and is valid only as long as that object.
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

    // The container has to exist before the encoder is opened, because the encoder's global_header
    // choice is read from the container's format flags.
    auto output = create_output(settings.output_path, output_name(settings));
    if (!output)
        return std::move(output).error();
    encoder.output_ = std::move(output).value();
    AVFormatContext& container = *encoder.output_;

    // Containers such as MP4 and Matroska want the parameter sets in the
    // stream header rather than in the first packet.
    auto coder = FrameEncoder::open(settings, (container.oformat->flags & AVFMT_GLOBALHEADER) != 0);
    if (!coder)
        return std::move(coder).error();
    encoder.coder_.emplace(std::move(coder).value());

    // Guards both uses of input.streams below: an index of -1, or one past the last stream, leaves
    // the video stream without an input stream and skips the timecode copy.
    const bool has_input_stream =
        settings.input_video_index >= 0 &&
        static_cast<unsigned>(settings.input_video_index) < input.nb_streams;
    auto video_index = add_video_stream(
        container, encoder.coder_->codec(),
        VideoStreamSource{
            .description = settings.source,
            .time_base = settings.input_time_base,
            .input_stream = has_input_stream ? input.streams[settings.input_video_index] : nullptr,
        });
    if (!video_index)
        return std::move(video_index).error();
    encoder.video_stream_index_ = video_index.value();
    // One plan drives the container tags, the refusal check, the timecode copy and the declared
    // streams, so they all agree on what the output carries.
    const StreamPlan plan =
        plan_streams(input, settings.input_video_index, *container.oformat, settings.carriage);
    if (auto copied = copy_container_tags(input, container, plan.carries_timecode); !copied)
        return std::move(copied).error().wrapped("Cannot describe the output");
    if (auto copied = copy_chapters(input, container); !copied)
        return std::move(copied).error().wrapped("Cannot copy the chapters");

    // Refused streams end the opening here, so the declaration below gets a plan that has none.
    for (const StreamCarriage& planned : plan.streams)
        if (planned.carriage == Carriage::refused)
            return Error(fmt::format("The {} container cannot hold stream #{}",
                                     container.oformat->name, planned.input_index));
    if (has_input_stream && plan.carries_timecode) {
        const AVRational frame_rate{static_cast<int>(settings.frame_rate_num),
                                    static_cast<int>(settings.frame_rate_den)};
        if (auto copied =
                copy_timecode(*input.streams[settings.input_video_index],
                              *container.streams[encoder.video_stream_index_], frame_rate);
            !copied)
            return std::move(copied).error().wrapped("Cannot describe the output video stream");
    }
    auto carried = CarriedStreams::declare(container, input, plan);
    if (!carried)
        return std::move(carried).error();
    encoder.carried_ = std::move(carried).value();
    return encoder;
}

Status VideoEncoder::write_header()
{
    if (!output_ || !coder_)
        return Error("The video encoder is not open");
    if (header_written_)
        return Error("The output header is already written");
    // The qualified name is needed because the member function of the same name hides the
    // namespace's one. The flag is set only after success, so a failed header keeps the writing
    // methods refused.
    VANTOR_TRY(video::write_header(*output_));
    header_written_ = true;
    return success();
}

EncoderSummary VideoEncoder::summary() const
{
    // encoder_name is a view into settings_, so the summary must not outlive this encoder.
    return EncoderSummary{
        .encoder_name = settings_.encoder_name,
        .width = settings_.width,
        .height = settings_.height,
        .crf = settings_.crf_label.empty() ? fmt::format("{}", settings_.crf) : settings_.crf_label,
        .keyint_s = settings_.keyint,
        .keyint_frames = coder_ ? coder_->keyint_frames() : 0,
        .epsilon = settings_.epsilon,
        .kmax = settings_.kmax,
        .time_base_num = encoder_time_base().num,
        .time_base_den = encoder_time_base().den,
    };
}

Status VideoEncoder::check_writable() const
{
    if (!output_ || !coder_)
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
    // The handler runs inside this call while the encoder is drained, so capturing this is enough.
    // Packets from the encoder held here go through without dts repair.
    return coder_->submit_frame(frame, guidance, [this](AVPacket& packet, std::int64_t fallback) {
        return write_video(packet, fallback, false);
    });
}

Status VideoEncoder::write_encoded_video(AVPacket& packet, std::int64_t fallback_duration,
                                         bool repair_dts)
{
    VANTOR_TRY(check_writable());
    return write_video(packet, fallback_duration, repair_dts);
}

Status VideoEncoder::write_video(AVPacket& packet, std::int64_t fallback_duration, bool repair_dts)
{
    const AVRational encoder_time_base = coder_->time_base();
    // Read for each packet rather than kept from open, because writing the header may change a
    // stream's time base.
    const AVRational output_time_base = output_->streams[video_stream_index_]->time_base;
    packet.stream_index = static_cast<int>(video_stream_index_);
    // Rescaling comes first because last_video_dts_ is kept in output ticks and the duration test
    // must see the converted value: a short duration can round to 0 here and then takes the
    // fallback. A fallback of 3003 ticks at 1/90000 becomes 1001 at 1/30000.
    av_packet_rescale_ts(&packet, encoder_time_base, output_time_base);
    if (packet.duration <= 0) {
        // A packet left without a duration would give MP4's last sample
        // no length, and the edit list would then hide that frame from
        // every reader.
        packet.duration = av_rescale_q(fallback_duration, encoder_time_base, output_time_base);
    }
    // After a dts of 100, a packet with dts 99 and pts 103 is moved to dts 101. With pts 100 the
    // write fails instead, since 101 would put decoding after presentation. A packet without a
    // dts, or the first one with a dts, is left alone.
    if (repair_dts && packet.dts != AV_NOPTS_VALUE && last_video_dts_ != AV_NOPTS_VALUE &&
        packet.dts <= last_video_dts_) {
        packet.dts = last_video_dts_ + 1;
        if (packet.pts != AV_NOPTS_VALUE && packet.dts > packet.pts)
            return Error(fmt::format(
                "Cannot join the video: a packet shown at {} cannot be decoded after {}",
                packet.pts, last_video_dts_));
    }
    // Recorded with or without repair, so a later repaired packet is compared with whatever video
    // came before it. Packets without a dts leave the last known value in place.
    if (packet.dts != AV_NOPTS_VALUE)
        last_video_dts_ = packet.dts;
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
    // Whatever happens below, the output takes nothing more from outside.
    finished_ = true;
    // The delayed packets go straight to write_video, because check_writable would refuse them now
    // that finished_ is set.
    VANTOR_TRY(coder_->finish([this](AVPacket& packet, std::int64_t fallback) {
        return write_video(packet, fallback, false);
    }));
    // Has to come before the trailer, after which the container takes no more packets.
    VANTOR_TRY(carried_.finish(*output_));
    if (const int rc = av_write_trailer(output_.get()); rc != 0)
        return av::error("Cannot write output trailer", rc);
    // Closed here rather than at destruction, so that a failure to close is
    // reported and a complete file is known to be complete.
    if ((output_->oformat->flags & AVFMT_NOFILE) == 0) {
        // Formats flagged AVFMT_NOFILE have no file opened by the caller, so there is nothing to
        // close for them. avio_closep also sets pb to null, which leaves no stale pointer behind
        // for the destruction of output_.
        if (const int rc = avio_closep(&output_->pb); rc < 0)
            return av::error(fmt::format("Cannot close output: {}", output_name(settings_)), rc);
    }
    return success();
}

}  // namespace vantor::video
