#include "pipeline/input/grey_frames.hpp"

#include "av/av_error.hpp"
#include "pipeline/input/decoded_frames.hpp"

namespace vantor::pipeline {

Status for_each_grey_frame(VideoInput& input, GreyConverter& converter, const PacketSource& packets,
                           const GreyFrameHandler& take)
{
    // The grey frame lives only as long as this call, so it is released on
    // every path before the caller goes on.
    const av::FramePtr grey = av::make_frame();
    if (!grey)
        return av::error(AVERROR(ENOMEM));
    return for_each_decoded_frame(input, packets,
                                  DecodedFrameLoop{
                                      .also_reads = {},
                                      .take_other_packet = {},
                                      .reorder_frame_step = {},
                                      .take_frame = [&](AVFrame& decoded, bool) -> Status {
                                          VANTOR_TRY(converter.convert(decoded, *grey));
                                          return take(decoded, *grey);
                                      },
                                  });
}

}  // namespace vantor::pipeline
