// Pass 1 of one segment: its frames decoded from its key frame on, and the
// first frame of the next segment as well, so the segment makes the maps of
// all its frame pairs, the last one included (maps s_i to s_{i+1} - 1 of the
// run). The maps go to the segment's map file; what the run's statistics need
// goes to its analysis record:
//   - the number of frames, and the CRC-32 of the grey picture of its first
//     frame and of the next segment's first frame as this decoder saw it (the
//     reduce compares them: a decoder that gave other pixels after the seek is
//     caught, never silently kept);
//   - with the interlaced scan off, the maps' maximum, the PreciseSumPart of
//     all their values at the position the plan expects the segment to start
//     at, and every map's mean; with it on, the maps hold every block and the
//     reduce replays the scan over the whole run (see InterlacedReplay);
//   - the HDR metadata of its first frame, which the encoder set-up needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/float_mean.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "video/container/source_description.hpp"

namespace vantor::pipeline {

struct SegmentAnalysis {
    std::uint32_t plan_checksum = 0;
    std::uint32_t segment = 0;
    std::uint64_t frames = 0;     // the segment's own frames
    bool has_next_frame = false;  // the next segment's first frame was decoded too
    std::uint32_t first_frame_crc = 0;
    std::uint32_t next_frame_crc = 0;
    RunGeometry geometry;        // the engine's, and the input's frame rate
    bool complete_maps = false;  // every block computed: the scan is replayed later
    std::uint64_t map_count = 0;
    std::uint32_t maps_crc = 0;
    float d_max = 0.0f;  // these three only without complete_maps
    std::vector<float> map_means;
    PreciseSumPart sum;
    std::vector<video::StreamSideData> first_frame_hdr_side_data;
    std::string startup_line;  // the engine's start-up line
};

// Stops the work between two frames when set (the others' failure).
using StopFlag = std::atomic<bool>;

// Analyses segment `segment` and writes its map file and record (a segment
// analysed earlier is simply analysed again). Progress is one frame per
// analysed frame of the segment.
Result<SegmentAnalysis> analyse_segment(const WorkDir& work, const Plan& plan,
                                        const ConvertSettings& settings, std::uint32_t segment,
                                        ProgressSink& progress, const StopFlag* stop = nullptr);

// The record of segment `segment` if it was analysed under this plan;
// nothing when it was not (or under another plan); an error when it cannot
// be read or is damaged.
Result<std::optional<SegmentAnalysis>> read_segment_analysis(const WorkDir& work, const Plan& plan,
                                                             std::uint32_t segment);

}  // namespace vantor::pipeline
