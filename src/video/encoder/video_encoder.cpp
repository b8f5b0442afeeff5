#include "video/encoder/video_encoder.hpp"

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "video/container/stream_metadata.hpp"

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
    auto coder = FrameEncoder::open(settings, (container.oformat->flags & AVFMT_GLOBALHEADER) != 0);
    if (!coder)
        return std::move(coder).error();
    encoder.coder_.emplace(std::move(coder).value());

    const bool has_input_stream = settings.input_video_index >= 0 &&
                                  static_cast<unsigned>(settings.input_video_index) <
                                      input.nb_streams;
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
    if (auto copied = copy_creation_time(input, container); !copied)
        return std::move(copied).error().wrapped("Cannot describe the output");

    auto audio = add_audio_copies(container, input);
    if (!audio)
        return std::move(audio).error();
    encoder.audio_streams_ = std::move(audio).value();
    return encoder;
}

Status VideoEncoder::write_header()
{
    if (!output_ || !coder_)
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
        .keyint_frames = coder_ ? coder_->keyint_frames() : 0,
        .epsilon = settings_.epsilon,
        .kmax = settings_.kmax,
        .time_base_num = encoder_time_base().num,
        .time_base_den = encoder_time_base().den,
    };
}

bool VideoEncoder::copies_audio_stream(int input_index) const
{
    return find_audio_stream(audio_streams_, input_index) != nullptr;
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
    return coder_->submit_frame(frame, guidance, [this](AVPacket& packet, std::int64_t fallback) {
        return write_video(packet, fallback, false);
    });
}

Status VideoEncoder::write_encoded_video(AVPacket& packet, std::int64_t fallback_duration, bool repair_dts)
{
    VANTOR_TRY(check_writable());
    return write_video(packet, fallback_duration, repair_dts);
}

Status VideoEncoder::write_video(AVPacket& packet, std::int64_t fallback_duration, bool repair_dts)
{
    const AVRational encoder_time_base = coder_->time_base();
    const AVRational output_time_base = output_->streams[video_stream_index_]->time_base;
    packet.stream_index = static_cast<int>(video_stream_index_);
    av_packet_rescale_ts(&packet, encoder_time_base, output_time_base);
    if (packet.duration <= 0) {
        // A packet left without a duration would give MP4's last sample
        // no length, and the edit list would then hide that frame from
        // every reader.
        packet.duration = av_rescale_q(fallback_duration, encoder_time_base, output_time_base);
    }
    if (repair_dts && packet.dts != AV_NOPTS_VALUE && last_video_dts_ != AV_NOPTS_VALUE &&
        packet.dts <= last_video_dts_) {
        packet.dts = last_video_dts_ + 1;
        if (packet.pts != AV_NOPTS_VALUE && packet.dts > packet.pts)
            return Error(fmt::format("Cannot join the video: a packet shown at {} cannot be decoded after {}",
                                     packet.pts, last_video_dts_));
    }
    if (packet.dts != AV_NOPTS_VALUE)
        last_video_dts_ = packet.dts;
    return write_packet(packet);
}

Status VideoEncoder::write_packet(AVPacket& packet)
{
    if (packet.size == 0)
        return av::error("Cannot write packet", AVERROR_INVALIDDATA);
    if (const int rc = av_interleaved_write_frame(output_.get(), &packet); rc != 0)
        return av::error("Cannot write packet", rc);
    return success();
}

Status VideoEncoder::write_audio_packet(const AVPacket& packet, int input_stream_index)
{
    VANTOR_TRY(check_writable());
    const AudioStreamMap* map = find_audio_stream(audio_streams_, input_stream_index);
    if (map == nullptr)
        return success();

    av::PacketPtr copy = av::make_packet();
    if (!copy)
        return av::error("Cannot copy audio packet", AVERROR(ENOMEM));
    if (const int rc = av_packet_ref(copy.get(), &packet); rc < 0)
        return av::error("Cannot copy audio packet", rc);
    if (const int rc = av_packet_make_writable(copy.get()); rc < 0)
        return av::error("Cannot copy audio packet", rc);
    copy->stream_index = static_cast<int>(map->output_index);
    av_packet_rescale_ts(copy.get(), map->input_time_base,
                         output_->streams[map->output_index]->time_base);
    return write_packet(*copy);
}

Status VideoEncoder::finish()
{
    VANTOR_TRY(check_writable());
    // Whatever happens below, the output takes nothing more from outside.
    finished_ = true;
    VANTOR_TRY(coder_->finish([this](AVPacket& packet, std::int64_t fallback) {
        return write_video(packet, fallback, false);
    }));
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
