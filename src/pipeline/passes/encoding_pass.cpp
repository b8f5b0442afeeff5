#include "pipeline/passes/encoding_pass.hpp"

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
#include "pipeline/passes/pass2_settings.hpp"
#include "qp/mapper/pass2_banner.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::pipeline {

namespace {

// Hands each frame to the encoder with what it gets, and counts it.
class FrameSubmitter {
public:
    FrameSubmitter(const EncodingInputs& in, const GuideSettings& guide_settings,
                   video::VideoEncoder& encoder, ProgressSink& progress)
        : encoder_(encoder), progress_(progress), guide_(in.maps, in.temporal_factors, guide_settings)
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

    Pass2Settings pass2 = pass2_settings(in.settings,
                                         RunFacts{
                                             .geometry = geometry_of(in.engine),
                                             .stats = in.stats,
                                             .strength = in.strength,
                                             .first_frame_hdr_side_data = in.first_frame_hdr_side_data,
                                         },
                                         input);
    pass2.encoder.output_path = output.write_path();
    auto encoder_result = start_encoder(pass2.encoder, *input.format_context);
    if (!encoder_result)
        return std::move(encoder_result).error();
    video::VideoEncoder& encoder = encoder_result.value();

    progress.begin_pass(2, in.engine.frames_seen());

    av::FramePtr decoded = av::make_frame();
    if (!decoded)
        return av::error(AVERROR(ENOMEM));

    FrameSubmitter submitter(in, pass2.guide, encoder, progress);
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
