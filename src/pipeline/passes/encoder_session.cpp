/*
 * Wraps the opening and closing of the video encoder so that each printed line follows the step it
 * reports, and a failed step returns its error before the later lines appear.
 */
#include "pipeline/passes/encoder_session.hpp"

#include "common/console.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/output_lines.hpp"

namespace vantor::pipeline {

Result<video::VideoEncoder> start_encoder(const video::EncoderSettings& settings,
                                          const AVFormatContext& input)
{
    auto opened = video::VideoEncoder::open(settings, input);
    if (!opened)
        return opened;
    // This refers into opened, so the header is written on the same encoder that is returned.
    video::VideoEncoder& encoder = opened.value();
    for (const video::CarriedStream& stream : encoder.carried_streams())
        console::line(video::carried_stream_line(stream));
    VANTOR_TRY(encoder.write_header());
    console::line(video::encoder_line(encoder.summary()));
    return opened;
}

Status finish_encoder(video::VideoEncoder& encoder)
{
    VANTOR_TRY(encoder.finish());
    console::line(video::encoded_frames_line(encoder.frames_submitted()));
    return success();
}

}  // namespace vantor::pipeline
