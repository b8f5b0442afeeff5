/*
 * Turns each frame's plan into what the encoder gets: a key-frame decision from GOP control and a
 * list of regions with quantiser offsets. The two public calls differ only in how they ask the
 * planner for a plan; both then go through guide(), which settles the key frame first and builds
 * the list second. The planner, the GOP state and the region buffer carry over from call to call,
 * so one guide has to be given the frames one at a time in submission order.
 */
#include "pipeline/passes/frame_guide.hpp"

#include <cstddef>

namespace vantor::pipeline {

// The list is built through qp::RoiEntry straight into FFmpeg's entries, so
// the two layouts must agree field by field.
static_assert(sizeof(qp::RoiEntry) == sizeof(AVRegionOfInterest));
static_assert(offsetof(qp::RoiEntry, self_size) == offsetof(AVRegionOfInterest, self_size));
static_assert(offsetof(qp::RoiEntry, top) == offsetof(AVRegionOfInterest, top));
static_assert(offsetof(qp::RoiEntry, bottom) == offsetof(AVRegionOfInterest, bottom));
static_assert(offsetof(qp::RoiEntry, left) == offsetof(AVRegionOfInterest, left));
static_assert(offsetof(qp::RoiEntry, right) == offsetof(AVRegionOfInterest, right));
// FFmpeg keeps the offset as a nested AVRational where RoiEntry has two flat fields, so the
// position to match is the sum of the outer and the inner offset.
static_assert(offsetof(qp::RoiEntry, qoffset_num) ==
              offsetof(AVRegionOfInterest, qoffset) + offsetof(AVRational, num));
static_assert(offsetof(qp::RoiEntry, qoffset_den) ==
              offsetof(AVRegionOfInterest, qoffset) + offsetof(AVRational, den));

FrameGuide::FrameGuide(const MapSequence& maps, std::span<const float> temporal_factors,
                       const GuideSettings& settings)
    : settings_(settings),
      planner_(maps, settings.strength.strength, temporal_factors),
      gop_(settings.epsilon, settings.kmax)
{
}

FrameGuide::FrameGuide(const MapSequence& maps, std::span<const float> temporal_factors,
                       const GuideSettings& settings, std::uint64_t first_frame,
                       const GopController::State& gop_state)
    : settings_(settings),
      planner_(maps, settings.strength.strength, temporal_factors, first_frame),
      gop_(settings.epsilon, settings.kmax, gop_state)
{
}

video::FrameGuidance FrameGuide::next_decoded(std::uint32_t frames_submitted)
{
    return guide(planner_.next_frame(), frames_submitted);
}

video::FrameGuidance FrameGuide::next_drained(std::uint32_t frames_submitted)
{
    return guide(planner_.drained_frame(), frames_submitted);
}

video::FrameGuidance FrameGuide::guide(const qp::FramePlan& plan, std::uint32_t frames_submitted)
{
    video::FrameGuidance guidance;
    // This comes before the early return below because GOP control has to see frames without a map
    // too: it counts the frames since the last key frame, and a frame left out would stretch the
    // kmax spacing.
    guidance.key_frame = gop_.decide(frames_submitted, plan.frame_mean);

    // The number of entries follows from the grid and the block size, not from the length of the
    // map.
    const std::size_t count =
        plan.has_map || !plan.map.empty()
            ? qp::roi_entry_count(settings_.map_cols, settings_.map_rows, settings_.block_size)
            : 0;
    // The vector is reused for every frame, so resizing or refilling it here is what ends the life
    // of the list handed out by the previous call.
    regions_.resize(count);
    if (count == 0)
        return guidance;
    const qp::RoiInputs inputs{
        .map = plan.map,
        .cols = settings_.map_cols,
        .rows = settings_.map_rows,
        .block_size = settings_.block_size,
        .d_max = settings_.d_max,
        .mean_d = settings_.mean_d,
        .frame_strength = plan.frame_strength,
        .adaptive = settings_.strength.adaptive,
        .adaptive_range = settings_.strength.adaptive_range,
        .balanced = settings_.strength.balanced,
    };
    qp::build_roi_list(
        inputs, settings_.frame_width, settings_.frame_height,
        std::span<qp::RoiEntry>(reinterpret_cast<qp::RoiEntry*>(regions_.data()), count));
    guidance.regions = regions_;
    return guidance;
}

}  // namespace vantor::pipeline
