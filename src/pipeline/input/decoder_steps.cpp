/*
 * Wraps FFmpeg's send and receive calls so that a negative send code becomes an error Status,
 * while a negative receive code becomes a plain false.
 */
#include "pipeline/input/decoder_steps.hpp"

#include "av/av_error.hpp"

namespace vantor::pipeline {

Status send_packet(AVCodecContext& decoder, const AVPacket& packet)
{
    // EAGAIN fails here too, so callers receive the ready frames before sending again.
    if (const int ret = avcodec_send_packet(&decoder, &packet); ret < 0)
        return av::error(ret);
    return success();
}

Status send_end_of_stream(AVCodecContext& decoder)
{
    if (const int ret = avcodec_send_packet(&decoder, nullptr); ret < 0)
        return av::error(ret);
    return success();
}

bool receive_frame(AVCodecContext& decoder, AVFrame& frame)
{
    return avcodec_receive_frame(&decoder, &frame) >= 0;
}

}  // namespace vantor::pipeline
