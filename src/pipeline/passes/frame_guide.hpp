// What one frame of Pass 2 gets besides its picture: the region-of-interest
// list built from its Dravel map (by the frame planner's rules for map,
// strength and mean) and whether GOP control forces it to be a key frame.
// The encoder receives both finished and knows nothing of maps.
//
// Frames come in submission order: every frame of the main decode loop
// advances the map cursor, frames released by draining the decoder do not
// and get no map. A frame without a map, or a map grid without cells, gets
// an empty list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "common/map_sequence.hpp"
#include "pipeline/passes/gop_controller.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "qp/mapper/roi_list.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "video/encoder/encoder_frame.hpp"

namespace vantor::pipeline {

struct GuideSettings {
    // The run's strength and statistics, by which a map's values become offsets.
    qp::StrengthSettings strength;  // effective, after auto-tune
    float d_max = 0.0f;
    float mean_d = 0.0f;
    // The maps' grid, each cell block_size pixels square.
    std::uint16_t map_cols = 0;
    std::uint16_t map_rows = 0;
    std::uint16_t block_size = 8;
    // The size of the frames the encoder is opened with; the regions cover it.
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    float epsilon = 0.0f;  // > 0 switches GOP control on
    std::uint32_t kmax = 300;
};

class FrameGuide {
public:
    // `maps` and `temporal_factors` must outlive the guide.
    FrameGuide(const MapSequence& maps, std::span<const float> temporal_factors,
               const GuideSettings& settings);
    // A guide that goes on at frame `first_frame` of the run, GOP control
    // starting from `gop_state` (a segment of a run encoded on its own).
    // `maps` must support reading from a map onwards.
    FrameGuide(const MapSequence& maps, std::span<const float> temporal_factors,
               const GuideSettings& settings, std::uint64_t first_frame,
               const GopController::State& gop_state);

    // The guidance for the next frame of the main decode loop, or for a frame
    // released by draining the decoder. `frames_submitted` counts the frames
    // the encoder accepted before it. The list stays valid until the next call.
    video::FrameGuidance next_decoded(std::uint32_t frames_submitted);
    video::FrameGuidance next_drained(std::uint32_t frames_submitted);

private:
    video::FrameGuidance guide(const qp::FramePlan& plan, std::uint32_t frames_submitted);

    GuideSettings settings_;
    qp::FramePlanner planner_;
    GopController gop_;
    std::vector<AVRegionOfInterest> regions_;
};

}  // namespace vantor::pipeline
