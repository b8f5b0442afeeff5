#include "pipeline/passes/encoding_pass.hpp"

#include "common/console.hpp"
#include "pipeline/files/pending_output.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/encoder_session.hpp"
#include "pipeline/passes/frame_guide.hpp"
#include "pipeline/passes/guided_frames.hpp"
#include "qp/mapper/pass2_banner.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::pipeline {

std::string encoding_pass_banner(const qp::StrengthSettings& strength,
                                 std::span<const float> temporal_factors)
{
    return qp::pass2_banner(strength, !temporal_factors.empty());
}

Status run_encoding_pass(const EncodingInputs& in, ProgressSink& progress,
                         const PacketSourceOf& packets_of)
{
    console::line(encoding_pass_banner(in.run.strength, in.temporal_factors));

    auto opened = open_video_input(in.settings.input);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened.value();

    auto pending = pending_output(in.settings.output);
    if (!pending)
        return std::move(pending).error();
    PendingFile& output = pending.value();

    Pass2Settings pass2 = pass2_settings(in.settings, in.run, input);
    pass2.encoder.output_path = output.write_path();
    auto encoder_result = start_encoder(pass2.encoder, *input.format_context);
    if (!encoder_result)
        return std::move(encoder_result).error();
    video::VideoEncoder& encoder = encoder_result.value();

    progress.begin_pass(2, in.frames_seen);

    FrameGuide guide(in.maps, in.temporal_factors, pass2.guide);
    const auto submit = [&](const AVFrame& frame, video::FrameGuidance& guidance) -> Status {
        VANTOR_TRY(encoder.submit_frame(frame, guidance));
        progress.advance(1);
        return success();
    };
    // Carried packets (audio, subtitles, ...) are written the moment they are
    // read, so the muxer sees them and the video in file order and memory
    // does not grow with the input's length: the muxer holds back at most
    // its interleaving window while it waits for a sparse stream's packets.
    VANTOR_TRY(for_each_guided_frame(
        input, packets_of(*input.format_context),
        GuidedFrameLoop{
            .guide = guide,
            .first_frame = 0,
            .drain_ends_run = true,
            .frame_step = [&encoder] { return encoder.frame_step(); },
            .carries =
                [&encoder](int stream_index) { return encoder.carries_stream(stream_index); },
            .carry_packet =
                [&encoder](const AVPacket& packet) { return encoder.write_carried_packet(packet); },
        },
        submit));

    // Every frame has been submitted: the bar is complete. Closing it before
    // the encoder's last lines keeps "Encoded" below the bar instead of
    // appended to its unfinished line.
    progress.finish_pass();
    VANTOR_TRY(finish_encoder(encoder));
    return output.commit();
}

}  // namespace vantor::pipeline
