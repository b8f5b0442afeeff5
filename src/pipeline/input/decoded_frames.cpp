/*
 * Runs one whole decode: for_each_packet pulls the packets, handle_packet routes each by stream,
 * and take_ready_frames empties the decoder after every send and once more at the end. A single
 * AVFrame is reused throughout, so a take_frame handler that wants to keep a picture must take its
 * own reference before it returns.
 */
#include "pipeline/input/decoded_frames.hpp"

#include "av/av_error.hpp"
#include "pipeline/input/decoder_steps.hpp"
#include "pipeline/input/reorder_delay.hpp"

namespace vantor::pipeline {

Status for_each_decoded_frame(VideoInput& input, const PacketSource& packets,
                              const DecodedFrameLoop& loop)
{
    // The frame lives only as long as this call, so it is released on every
    // path before the caller goes on.
    const av::FramePtr decoded = av::make_frame();
    if (!decoded)
        return av::error(AVERROR(ENOMEM));

    AVCodecContext& decoder = *input.decoder;
    const int video_stream = input.stream_index;
    const bool corrected = static_cast<bool>(loop.reorder_frame_step);
    ReorderDelayCorrection timeline;
    const auto take_ready_frames = [&](bool drained) -> Status {
        // Receiving until nothing comes out makes room for the next packet: avcodec_send_packet
        // can answer EAGAIN while frames are waiting, and that would end the loop.
        while (receive_frame(decoder, *decoded)) {
            if (corrected)
                timeline.correct(*decoded, decoder.has_b_frames, loop.reorder_frame_step());
            VANTOR_TRY(loop.take_frame(*decoded, drained));
        }
        return success();
    };
    const auto read_stream = [&](int stream) {
        return stream == video_stream || (loop.also_reads && loop.also_reads(stream));
    };
    const auto handle_packet = [&](const AVPacket& packet) -> Status {
        if (packet.stream_index != video_stream)
            return loop.take_other_packet(packet);
        // Noted before the send, because the first correct() call needs the first packet's
        // timestamps.
        if (corrected)
            timeline.note_packet(packet);
        VANTOR_TRY(send_packet(decoder, packet));
        return take_ready_frames(false);
    };
    VANTOR_TRY(for_each_packet(packets, read_stream, handle_packet));
    VANTOR_TRY(send_end_of_stream(decoder));
    return take_ready_frames(true);
}

}  // namespace vantor::pipeline
