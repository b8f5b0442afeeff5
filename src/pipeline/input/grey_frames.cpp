#include "pipeline/input/grey_frames.hpp"

#include "av/av_error.hpp"
#include "pipeline/input/decoder_steps.hpp"

namespace vantor::pipeline {

Status for_each_grey_frame(VideoInput& input, GreyConverter& converter, const PacketSource& packets,
                           const GreyFrameHandler& take)
{
    // Both frames live only as long as this call, so they are released on
    // every path before the caller goes on.
    const av::FramePtr decoded = av::make_frame();
    const av::FramePtr grey = av::make_frame();
    if (!decoded || !grey)
        return av::error(AVERROR(ENOMEM));

    AVCodecContext& decoder = *input.decoder;
    const auto take_ready_frames = [&]() -> Status {
        while (receive_frame(decoder, *decoded)) {
            VANTOR_TRY(converter.convert(*decoded, *grey));
            VANTOR_TRY(take(*decoded, *grey));
        }
        return success();
    };
    const int video_stream = input.stream_index;
    const auto decode_packet = [&](const AVPacket& packet) -> Status {
        VANTOR_TRY(send_packet(decoder, packet));
        return take_ready_frames();
    };
    VANTOR_TRY(for_each_packet(packets, [video_stream](int stream) { return stream == video_stream; },
                               decode_packet));
    VANTOR_TRY(send_end_of_stream(decoder));
    return take_ready_frames();
}

}  // namespace vantor::pipeline
