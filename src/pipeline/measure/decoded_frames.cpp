/*
 * Turns the packets of one opened input into frames that the caller pulls one by one. The input,
 * one reused packet and the draining and ended flags live between calls, so next resumes where it
 * last stopped.
 */
#include "pipeline/measure/decoded_frames.hpp"

#include "av/av_error.hpp"
#include "pipeline/input/decoder_steps.hpp"
#include "pipeline/input/packet_reader.hpp"

namespace vantor::pipeline {

Result<DecodedFrames> DecodedFrames::open(const std::string& path, DecoderThreads threads)
{
    auto opened = open_video_input(path, threads);
    if (!opened)
        return std::move(opened).error();
    av::PacketPtr packet = av::make_packet();
    if (!packet)
        return av::error(AVERROR(ENOMEM));
    return DecodedFrames(std::move(opened).value(), std::move(packet));
}

Result<bool> DecodedFrames::next(AVFrame& frame)
{
    AVCodecContext& decoder = *input_.decoder;
    int consecutive_errors = 0;
    while (!ended_) {
        // The decoder is asked before anything is read, since one packet can release several
        // frames and each call hands out just one.
        if (receive_frame(decoder, frame)) {
            ++delivered_;
            return true;
        }
        // After the end of stream was sent, no frame means the sequence is over; ended_ makes
        // later calls return false at once.
        if (draining_) {
            ended_ = true;
            break;
        }
        const int ret = av_read_frame(input_.format_context.get(), packet_.get());
        if (ret == AVERROR_EOF) {
            VANTOR_TRY(send_end_of_stream(decoder));
            draining_ = true;
            continue;
        }
        if (ret < 0) {
            av_packet_unref(packet_.get());
            if (++consecutive_errors >= max_consecutive_read_errors)
                return av::error(ret);
            continue;
        }
        consecutive_errors = 0;
        Status sent = packet_->stream_index == input_.stream_index ? send_packet(decoder, *packet_)
                                                                   : success();
        // Released before the result is checked, so the packet is empty for reuse on either path.
        av_packet_unref(packet_.get());
        if (!sent)
            return std::move(sent).error();
    }
    return false;
}

}  // namespace vantor::pipeline
