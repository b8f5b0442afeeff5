/*
 * Runs the decode loop and pairs each frame with its guidance just before the handler gets it.
 * Packets of other streams pass straight through to the caller's callbacks, while video frames get
 * their index in the run, then their guidance, then go to the handler.
 */
#include "pipeline/passes/guided_frames.hpp"

#include "pipeline/input/decoded_frames.hpp"

namespace vantor::pipeline {

Status for_each_guided_frame(VideoInput& input, const PacketSource& packets,
                             const GuidedFrameLoop& loop, const GuidedFrameHandler& take)
{
    std::uint64_t frames = 0;
    return for_each_decoded_frame(input, packets,
                                  DecodedFrameLoop{
                                      .also_reads = loop.carries,
                                      .take_other_packet = loop.carry_packet,
                                      .reorder_frame_step = loop.frame_step,
                                      .take_frame = [&](AVFrame& frame, bool drained) -> Status {
                                          // For a segment starting at frame 500, the third frame
                                          // decoded gets 500 + 2 = 502, the number of frames
                                          // before it in the whole run.
                                          const auto run_frame =
                                              static_cast<std::uint32_t>(loop.first_frame + frames);
                                          // Asking for a drained frame in the middle of a run
                                          // would leave the map cursor behind, and every later
                                          // frame would get the wrong map.
                                          video::FrameGuidance guidance =
                                              drained && loop.drain_ends_run
                                                  ? loop.guide.next_drained(run_frame)
                                                  : loop.guide.next_decoded(run_frame);
                                          VANTOR_TRY(take(frame, guidance));
                                          ++frames;
                                          return success();
                                      },
                                  });
}

}  // namespace vantor::pipeline
