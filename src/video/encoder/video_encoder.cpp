#include "video/encoder/video_encoder.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "common/console.hpp"
#include "video/encoder/codec_name.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/encoder_pixel_format.hpp"
#include "video/encoder/muxer_options.hpp"
#include "video/encoder/stream_carriage.hpp"
#include "video/encoder/stream_metadata.hpp"

namespace vantor::video {

namespace {

Error cannot_create_output(const std::string& path, int code)
{
    return av::error(fmt::format("Cannot create output: {}", path), code);
}

// av_dict_set may free and null the dictionary on failure, so the owner
// lends it out for each call and takes back whatever comes back.
Status set_option(av::DictionaryPtr& options, const std::string& key, const std::string& value)
{
    AVDictionary* raw = options.release();
    const int rc = av_dict_set(&raw, key.c_str(), value.c_str(), 0);
    options.reset(raw);
    if (rc < 0)
        return av::error(rc);
    return success();
}

}  // namespace

Result<VideoEncoder> VideoEncoder::open(const EncoderSettings& settings,
                                        const AVFormatContext& input)
{
    VideoEncoder encoder;
    const std::string& path = settings.output_path;

    AVFormatContext* output = nullptr;
    if (const int rc = avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str());
        rc < 0 || output == nullptr)
        return cannot_create_output(path, rc < 0 ? rc : AVERROR_UNKNOWN);
    encoder.output_.reset(output);
    // Muxers that write their own files take no I/O context (and the owner
    // would not close one).
    if ((output->oformat->flags & AVFMT_NOFILE) == 0) {
        if (const int rc = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
            return cannot_create_output(path, rc);
    }

    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder_name.c_str());
    if (codec == nullptr)
        return Error(fmt::format("Codec not found: {}. For AV1, system libaom must be installed.",
                                 settings.encoder_name));

    AVStream* video = avformat_new_stream(output, codec);
    if (video == nullptr)
        return av::error(AVERROR_UNKNOWN);
    encoder.video_stream_index_ = static_cast<unsigned>(video->index);

    encoder.codec_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = encoder.codec_.get();
    if (context == nullptr)
        return av::error(AVERROR(ENOMEM));
    context->width = static_cast<int>(settings.width);
    context->height = static_cast<int>(settings.height);
    apply_to_encoder(settings.source, *context);
    const AVPixelFormat pixel_format = encoder_pixel_format(
        settings.encoder_name, settings.width, settings.height, settings.source.encoder_pixel_format);
    context->pix_fmt = pixel_format;
    context->framerate = AVRational{static_cast<int>(settings.frame_rate_num),
                                    static_cast<int>(settings.frame_rate_den)};
    context->time_base = settings.input_time_base;
    // FFmpeg's own default is one thread, which libaom-av1 takes literally
    // (libx264's wrapper already asks for automatic). Counts beyond the int
    // field mean "as many as the encoder allows" just the same.
    context->thread_count = static_cast<int>(std::min<std::uint32_t>(settings.threads, INT_MAX));
    // Containers such as MP4 and Matroska want the parameter sets in the
    // stream header rather than in the first packet.
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const std::uint32_t interval_frames =
        keyint_frames(settings.keyint, settings.frame_rate_num, settings.frame_rate_den);
    const EncoderOptions options = encoder_options(settings.encoder_name, settings.crf,
                                                   interval_frames, settings.epsilon,
                                                   settings.kmax, settings.width, settings.height);
    if (options.gop_size) {
        context->gop_size = *options.gop_size;
        context->keyint_min = *options.gop_size;
    }
    av::DictionaryPtr dictionary;
    for (const auto& [key, value] : options.named)
        VANTOR_TRY(set_option(dictionary, key, value));

    {
        // Options the encoder does not take stay behind in the dictionary and
        // are dropped with it.
        AVDictionary* raw = dictionary.release();
        const int rc = avcodec_open2(context, nullptr, &raw);
        dictionary.reset(raw);
        if (rc < 0)
            return av::error(rc);
    }
    dictionary.reset();

    {
        av::CodecParametersPtr parameters(avcodec_parameters_alloc());
        if (!parameters)
            return av::error(AVERROR(ENOMEM));
        if (const int rc = avcodec_parameters_from_context(parameters.get(), context); rc < 0)
            return av::error(rc);
        if (const int rc = avcodec_parameters_copy(video->codecpar, parameters.get()); rc < 0)
            return av::error(rc);
    }
    VANTOR_TRY(apply_to_stream(settings.source, *video));
    video->time_base = settings.input_time_base;
    if (settings.input_video_index >= 0 &&
        static_cast<unsigned>(settings.input_video_index) < input.nb_streams)
        VANTOR_TRY(copy_stream_description(*input.streams[settings.input_video_index], *video));
    VANTOR_TRY(copy_creation_time(input, *output));
    encoder.encoder_time_base_ = context->time_base;
    encoder.input_time_base_ = settings.input_time_base;

    for (unsigned index = 0; index < input.nb_streams; ++index) {
        const AVStream* source = input.streams[index];
        if (!is_copied_stream(*source->codecpar))
            continue;
        AVStream* copy = avformat_new_stream(output, nullptr);
        if (copy == nullptr)
            return av::error(AVERROR_UNKNOWN);
        if (const int rc = avcodec_parameters_copy(copy->codecpar, source->codecpar); rc < 0)
            return av::error(rc);
        // The input container's tag may mean nothing in the output container.
        copy->codecpar->codec_tag = 0;
        VANTOR_TRY(copy_stream_description(*source, *copy));
        encoder.audio_streams_.push_back(AudioStreamMap{
            .input_index = index,
            .output_index = static_cast<std::uint64_t>(copy->index),
            .input_time_base = source->time_base,
        });
        console::line(fmt::format("Audio stream #{}: copy (codec: {})", index,
                                  codec_id_name(source->codecpar->codec_id)));
    }

    av::DictionaryPtr header_options;
    for (const auto& [key, value] : muxer_options(output->oformat->name))
        VANTOR_TRY(set_option(header_options, key, value));
    {
        // Success is 0 or AVSTREAM_INIT_IN_INIT_OUTPUT; only negative codes are errors.
        AVDictionary* raw = header_options.release();
        const int rc = avformat_write_header(output, &raw);
        header_options.reset(raw);
        if (rc < 0)
            return av::error(rc);
    }

    console::line(encoder_line(EncoderSummary{
        .encoder_name = settings.encoder_name,
        .width = settings.width,
        .height = settings.height,
        .crf = settings.crf,
        .keyint_s = settings.keyint,
        .keyint_frames = interval_frames,
        .epsilon = settings.epsilon,
        .kmax = settings.kmax,
        .time_base_num = encoder.encoder_time_base_.num,
        .time_base_den = encoder.encoder_time_base_.den,
    }));

    encoder.frame_step_ = frame_step_ticks(settings.input_time_base.num,
                                           settings.input_time_base.den,
                                           settings.frame_rate_num, settings.frame_rate_den);
    encoder.gop_ = GopController(settings.epsilon, settings.kmax);
    encoder.converter_ = FrameConverter(settings.width, settings.height, pixel_format);
    return encoder;
}

bool VideoEncoder::copies_audio_stream(int input_index) const
{
    return std::any_of(audio_streams_.begin(), audio_streams_.end(), [&](const AudioStreamMap& m) {
        return input_index >= 0 && m.input_index == static_cast<std::uint64_t>(input_index);
    });
}

Status VideoEncoder::check_writable() const
{
    if (!output_ || !codec_)
        return Error("The video encoder is not open");
    if (finished_)
        return Error("The output is already finished");
    return success();
}

Status VideoEncoder::submit_frame(const AVFrame& frame, bool has_map, const qp::RoiInputs& roi,
                                  float frame_mean)
{
    VANTOR_TRY(check_writable());
    // A frame without any timestamp continues the previous frame's clock by
    // one frame; a bare frame count would run backwards against stamped
    // neighbours (an MPEG program stream's last packet often has no pts).
    const std::int64_t step = observed_step_ > 0 ? observed_step_ : frame_step_;
    const std::int64_t fallback_pts = last_pts_ != AV_NOPTS_VALUE && step > 0
                                          ? last_pts_ + step
                                          : std::int64_t{frames_submitted_};
    auto prepared = prepare_encoder_frame(converter_, frame, fallback_pts, has_map, roi);
    if (!prepared)
        return std::move(prepared).error();
    const av::FramePtr encoder_frame = std::move(prepared).value();

    if (gop_.enabled() && gop_.decide(frames_submitted_, frame_mean))
        encoder_frame->pict_type = AV_PICTURE_TYPE_I;

    // The decoded frame's duration is in the input time base, which the
    // encoder uses too.
    if (frame.pkt_duration > 0)
        observed_step_ = frame.pkt_duration;
    else if (last_pts_ != AV_NOPTS_VALUE && encoder_frame->pts > last_pts_)
        observed_step_ = encoder_frame->pts - last_pts_;
    last_pts_ = encoder_frame->pts;

    if (const int rc = avcodec_send_frame(codec_.get(), encoder_frame.get()); rc < 0)
        return av::error(rc);
    VANTOR_TRY(drain_packets());
    ++frames_submitted_;
    return success();
}

Status VideoEncoder::drain_packets()
{
    av::PacketPtr packet = av::make_packet();
    if (!packet)
        return av::error(AVERROR(ENOMEM));
    const AVRational output_time_base = output_->streams[video_stream_index_]->time_base;
    for (;;) {
        const int rc = avcodec_receive_packet(codec_.get(), packet.get());
        // "Needs more frames" and "ended" are states; anything else is a
        // failure of the encoder, which would otherwise lose frames unnoticed.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return success();
        if (rc < 0)
            return av::error(rc);
        packet->stream_index = static_cast<int>(video_stream_index_);
        av_packet_rescale_ts(packet.get(), encoder_time_base_, output_time_base);
        if (packet->duration <= 0) {
            // Without a frame rate frame_step_ is 0. A packet left without a
            // duration would give MP4's last sample no length, and the edit
            // list would then hide that frame from every reader.
            const std::int64_t step = frame_step_ > 0 ? frame_step_ : observed_step_;
            packet->duration = av_rescale_q(step, encoder_time_base_, output_time_base);
        }
        const Status written = write_packet(*packet);
        av_packet_unref(packet.get());
        if (!written)
            return written;
    }
}

Status VideoEncoder::write_packet(AVPacket& packet)
{
    if (packet.size == 0)
        return av::error(AVERROR_INVALIDDATA);
    if (const int rc = av_interleaved_write_frame(output_.get(), &packet); rc != 0)
        return av::error(rc);
    return success();
}

Status VideoEncoder::write_audio_packet(const AVPacket& packet, int input_stream_index)
{
    VANTOR_TRY(check_writable());
    const auto map = std::find_if(audio_streams_.begin(), audio_streams_.end(),
                                  [&](const AudioStreamMap& m) {
                                      return input_stream_index >= 0 &&
                                             m.input_index ==
                                                 static_cast<std::uint64_t>(input_stream_index);
                                  });
    if (map == audio_streams_.end())
        return success();

    av::PacketPtr copy = av::make_packet();
    if (!copy)
        return av::error(AVERROR(ENOMEM));
    if (const int rc = av_packet_ref(copy.get(), &packet); rc < 0)
        return av::error(rc);
    if (const int rc = av_packet_make_writable(copy.get()); rc < 0)
        return av::error(rc);
    copy->stream_index = static_cast<int>(map->output_index);
    av_packet_rescale_ts(copy.get(), map->input_time_base,
                         output_->streams[map->output_index]->time_base);
    return write_packet(*copy);
}

Status VideoEncoder::finish()
{
    VANTOR_TRY(check_writable());
    // Whatever happens below, the encoder has been told the stream ended.
    finished_ = true;
    if (const int rc = avcodec_send_frame(codec_.get(), nullptr); rc < 0)
        return av::error(rc);
    VANTOR_TRY(drain_packets());
    if (const int rc = av_write_trailer(output_.get()); rc != 0)
        return av::error(rc);
    console::line(fmt::format("Encoded {} frames", frames_submitted_));
    return success();
}

}  // namespace vantor::video
