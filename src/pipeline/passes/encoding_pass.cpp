#include "pipeline/passes/encoding_pass.hpp"

#include <optional>

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "common/console.hpp"
#include "pipeline/files/pending_output.hpp"
#include "pipeline/input/decoder_steps.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/reorder_delay.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/encoder_session.hpp"
#include "pipeline/passes/frame_guide.hpp"
#include "qp/mapper/pass2_banner.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::pipeline {

namespace {

video::EncoderSettings encoder_settings(const EncodingInputs& in, const VideoInput& input,
                                        const PendingFile& output)
{
    const AVStream& stream = *input.format_context->streams[input.stream_index];
    const ConvertSettings& s = in.settings;
    return video::EncoderSettings{
        .output_path = output.write_path(),
        .output_name = s.output,
        .encoder_name = s.encoder_name,
        .crf = s.crf,
        .keyint = s.keyint,
        .epsilon = s.epsilon,
        .kmax = s.kmax,
        .threads = s.encoder_threads,
        .aq_strength = in.strength.balanced ? std::optional<float>(qp::balanced_aq_strength)
                                            : std::nullopt,
        .width = in.engine.width(),
        .height = in.engine.height(),
        .frame_rate_num = in.engine.frame_rate_num(),
        .frame_rate_den = in.engine.frame_rate_den(),
        .input_time_base = input.time_base,
        .input_video_index = input.stream_index,
        .source = video::describe_source(stream, input.decoder->pix_fmt,
                                         in.first_frame_hdr_side_data),
        .carriage = s.carriage,
    };
}

// Hands each frame to the encoder with what it gets, and counts it.
class FrameSubmitter {
public:
    FrameSubmitter(const EncodingInputs& in, video::VideoEncoder& encoder, ProgressSink& progress)
        : encoder_(encoder),
          progress_(progress),
          guide_(in.maps, in.temporal_factors,
                 GuideSettings{
                     .map_cols = in.engine.cols(),
                     .map_rows = in.engine.rows(),
                     .block_size = in.engine.block_size(),
                     .d_max = in.stats.d_max,
                     .mean_d = in.stats.mean_d,
                     .strength = in.strength,
                     .frame_width = in.engine.width(),
                     .frame_height = in.engine.height(),
                     .epsilon = in.settings.epsilon,
                     .kmax = in.settings.kmax,
                 })
    {
    }

    Status submit_decoded(const AVFrame& frame)
    {
        return submit(frame, guide_.next_decoded(encoder_.frames_submitted()));
    }
    Status submit_drained(const AVFrame& frame)
    {
        return submit(frame, guide_.next_drained(encoder_.frames_submitted()));
    }

private:
    Status submit(const AVFrame& frame, const video::FrameGuidance& guidance)
    {
        VANTOR_TRY(encoder_.submit_frame(frame, guidance));
        progress_.advance(1);
        return success();
    }

    video::VideoEncoder& encoder_;
    ProgressSink& progress_;
    FrameGuide guide_;
};

}  // namespace

Status run_encoding_pass(const EncodingInputs& in, ProgressSink& progress,
                         const PacketSourceOf& packets_of)
{
    console::line(qp::pass2_banner(in.strength, !in.temporal_factors.empty()));

    auto opened = open_video_input(in.settings.input);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened.value();

    auto pending = pending_output(in.settings.output);
    if (!pending)
        return std::move(pending).error();
    PendingFile& output = pending.value();

    auto encoder_result = start_encoder(encoder_settings(in, input, output), *input.format_context);
    if (!encoder_result)
        return std::move(encoder_result).error();
    video::VideoEncoder& encoder = encoder_result.value();

    progress.begin_pass(2, in.engine.frames_seen());

    av::FramePtr decoded = av::make_frame();
    if (!decoded)
        return av::error(AVERROR(ENOMEM));

    FrameSubmitter submitter(in, encoder, progress);
    AVCodecContext& decoder = *input.decoder;
    const int video_index = input.stream_index;
    ReorderDelayCorrection timeline;
    // Carried packets (audio, subtitles, ...) are written the moment they are
    // read, so the muxer sees them and the video in file order and memory
    // does not grow with the input's length: the muxer holds back at most
    // its interleaving window while it waits for a sparse stream's packets.
    const auto handle_packet = [&](const AVPacket& packet) -> Status {
        if (packet.stream_index != video_index)
            return encoder.write_carried_packet(packet);
        timeline.note_packet(packet);
        VANTOR_TRY(send_packet(decoder, packet));
        while (receive_frame(decoder, *decoded)) {
            timeline.correct(*decoded, decoder.has_b_frames, encoder.frame_step());
            VANTOR_TRY(submitter.submit_decoded(*decoded));
        }
        return success();
    };
    VANTOR_TRY(for_each_packet(
        packets_of(*input.format_context),
        [&](int stream_index) {
            return stream_index == video_index || encoder.carries_stream(stream_index);
        },
        handle_packet));

    VANTOR_TRY(send_end_of_stream(decoder));
    while (receive_frame(decoder, *decoded)) {
        timeline.correct(*decoded, decoder.has_b_frames, encoder.frame_step());
        VANTOR_TRY(submitter.submit_drained(*decoded));
    }

    // Every frame has been submitted: the bar is complete. Closing it before
    // the encoder's last lines keeps "Encoded" below the bar instead of
    // appended to its unfinished line.
    progress.finish_pass();
    VANTOR_TRY(finish_encoder(encoder));
    return output.commit();
}

}  // namespace vantor::pipeline
