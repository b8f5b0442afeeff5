// What Pass 2 opens its encoder and its frame guide with, built in one place
// from what Pass 1 and the choices after it decided for the run. A whole run
// and every segment of a run made in segments take them from here, so they
// encode the same frames with the same offsets and write the same bytes.
#pragma once

#include <vector>

#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/frame_guide.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "video/container/source_description.hpp"
#include "video/encoder/encoder_settings.hpp"

namespace vantor::pipeline {

struct RunFacts {
    RunGeometry geometry;
    const MapStats& stats;
    const qp::StrengthSettings& strength;  // effective, after auto-tune
    // HDR metadata of the run's first frame.
    const std::vector<video::StreamSideData>& first_frame_hdr_side_data;
};

struct Pass2Settings {
    // Its output_path is left empty: where the bytes go is the caller's.
    video::EncoderSettings encoder;
    GuideSettings guide;
};

// `input` is the run's input opened for Pass 2.
Pass2Settings pass2_settings(const ConvertSettings& settings, const RunFacts& run,
                             const VideoInput& input);

}  // namespace vantor::pipeline
