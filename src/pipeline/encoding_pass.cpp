/*
 * Decodes the input a second time and encodes each frame with the quality plan derived from its
 * analysis map. Packets arrive in file order: audio goes straight to the encoder's output, while
 * video passes through the decoder, the timestamp correction and the FrameSubmitter. Once the
 * packets run out, the decoder is drained and the encoder finished. The planner and the timestamp
 * correction carry state from frame to frame, so each decoded frame must pass through both exactly
 * once and in order.
 */
#include "pipeline/encoding_pass.hpp"

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "common/console.hpp"
#include "pipeline/decoder_steps.hpp"
#include "pipeline/packet_reader.hpp"
#include "pipeline/reorder_delay.hpp"
#include "pipeline/video_input.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "qp/mapper/pass2_banner.hpp"
#include "qp/mapper/roi_list.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::pipeline {

namespace {

// Combines the user's choices with the facts from analysis and the freshly opened input. Size and
// frame rate come from the facts, whereas the time base and stream index belong to this opening of
// the file. The decoder must already be open, because its pixel format is read here.
video::EncoderSettings encoder_settings(const EncodingInputs& in, const VideoInput& input)
{
    const AVStream& stream = *input.format_context->streams[input.stream_index];
    const ConvertSettings& s = in.settings;
    return video::EncoderSettings{
        .output_path = s.output,
        .encoder_name = s.encoder_name,
        .crf = s.crf,
        .keyint = s.keyint,
        .epsilon = s.epsilon,
        .kmax = s.kmax,
        .threads = s.encoder_threads,
        .width = in.facts.width,
        .height = in.facts.height,
        .frame_rate_num = in.facts.frame_rate_num,
        .frame_rate_den = in.facts.frame_rate_den,
        .input_time_base = input.time_base,
        .input_video_index = input.stream_index,
        .source = video::describe_source(stream, input.decoder->pix_fmt,
                                         in.facts.first_frame_side_data),
    };
}

// Everything one frame's submission needs besides the frame itself.
class FrameSubmitter {
public:
    // Keeps references to the inputs, the encoder and the progress sink, so all three must outlive
    // the submitter.
    FrameSubmitter(const EncodingInputs& in, video::VideoEncoder& encoder, ProgressSink& progress)
        : in_(in),
          encoder_(encoder),
          progress_(progress),
          planner_(in.maps, in.strength.strength, in.temporal_factors)
    {
    }

    // Joins the frame's own plan (map, strength, mean) with the grid and settings that hold for
    // the whole run. Whether the frame has a map is passed separately through `has_map`.
    Status submit(const AVFrame& frame, const qp::FramePlan& plan)
    {
        const qp::RoiInputs roi{
            .map = plan.map,
            .cols = in_.engine.cols(),
            .rows = in_.engine.rows(),
            .block_size = in_.engine.block_size(),
            .d_max = in_.stats.d_max,
            .frame_strength = plan.frame_strength,
            .adaptive = in_.strength.adaptive,
            .adaptive_range = in_.strength.adaptive_range,
            .balanced = in_.strength.balanced,
        };
        VANTOR_TRY(encoder_.submit_frame(frame, plan.has_map, roi, plan.frame_mean));
        // Reached only when the encoder took the frame, so the bar counts submitted frames.
        progress_.advance(1);
        return success();
    }

    // The planner is given no frame number and keeps its own position, so a skipped or repeated
    // call would pair later frames with the wrong plans.
    Status submit_decoded(const AVFrame& frame) { return submit(frame, planner_.next_frame()); }
    Status submit_drained(const AVFrame& frame) { return submit(frame, planner_.drained_frame()); }

private:
    const EncodingInputs& in_;
    video::VideoEncoder& encoder_;
    ProgressSink& progress_;
    qp::FramePlanner planner_;
};

}  // namespace

Status run_encoding_pass(const EncodingInputs& in, ProgressSink& progress,
                         const PacketSourceOf& packets_of)
{
    console::line(qp::pass2_banner(in.strength, !in.temporal_factors.empty()));

    auto opened = open_video_input(in.settings.input, 2);
    if (!opened)
        return std::move(opened).error();
    // A reference into `opened`, which therefore has to live through the whole pass.
    VideoInput& input = opened.value();

    auto encoder_result = video::VideoEncoder::open(encoder_settings(in, input),
                                                    *input.format_context);
    if (!encoder_result)
        return std::move(encoder_result).error();
    video::VideoEncoder& encoder = encoder_result.value();

    progress.begin_pass(2, in.frames_analysed);

    // One frame object is reused for every picture, so each must be submitted before the next
    // receive_frame call.
    av::FramePtr decoded = av::make_frame();
    if (!decoded)
        return av::error(AVERROR(ENOMEM));

    FrameSubmitter submitter(in, encoder, progress);
    AVCodecContext& decoder = *input.decoder;
    const int video_index = input.stream_index;
    // Shared by the packet loop and the drain loop, so that frames coming out late are corrected
    // with what was learned from all packets.
    ReorderDelayCorrection timeline;
    // Audio is written the moment it is read, so the muxer sees audio and
    // video in file order and memory does not grow with the input's length.
    const auto handle_packet = [&](const AVPacket& packet) -> Status {
        // The stream filter below admits just the video and the audio streams being copied, so
        // anything that isn't video here is audio to write.
        if (packet.stream_index != video_index)
            return encoder.write_audio_packet(packet, packet.stream_index);
        // Noted before sending, so the correction knows this packet by the time frames come out of
        // the decoder.
        timeline.note_packet(packet);
        VANTOR_TRY(send_packet(decoder, packet));
        // One packet may yield no frame or several. Taking all that are ready also makes room in
        // the decoder for the next packet.
        while (receive_frame(decoder, *decoded)) {
            timeline.correct(*decoded, decoder.has_b_frames, encoder.frame_step());
            VANTOR_TRY(submitter.submit_decoded(*decoded));
        }
        return success();
    };
    VANTOR_TRY(for_each_packet(
        packets_of(*input.format_context),
        [&](int stream_index) {
            return stream_index == video_index || encoder.copies_audio_stream(stream_index);
        },
        handle_packet));

    // Frames held back for reordering come out only after the end of the stream is signalled;
    // without this step the last ones would be lost.
    VANTOR_TRY(send_end_of_stream(decoder));
    while (receive_frame(decoder, *decoded)) {
        timeline.correct(*decoded, decoder.has_b_frames, encoder.frame_step());
        VANTOR_TRY(submitter.submit_drained(*decoded));
    }

    // Every frame has been submitted: the bar is complete. Closing it before
    // the encoder's last lines keeps "Encoded" below the bar instead of
    // appended to its unfinished line.
    progress.finish_pass();
    // Must come after the drain loop, when no more frames can follow.
    return encoder.finish();
}

}  // namespace vantor::pipeline
