// What the reduce of a segmented conversion decided for the whole run, kept in
// the work folder's "run" file for the encode and join steps: the frames and
// maps of each segment in run order, the run's statistics, the effective
// strength settings, the temporal factor of every map, the state GOP control
// has at each segment's first frame, and where the run's maps are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/passes/gop_controller.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/pass2_settings.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "pipeline/segments/map_files.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "video/container/source_description.hpp"

namespace vantor::pipeline {

struct RunSegment {
    std::uint64_t first_frame = 0;  // index in the run of its first frame
    std::uint64_t frames = 0;
    std::uint64_t map_count = 0;  // of its map file
    std::uint32_t maps_crc = 0;
};

struct RunRecord {
    std::uint32_t plan_checksum = 0;
    RunGeometry geometry;
    std::uint64_t frames_seen = 0;
    MapStats stats;
    qp::StrengthSettings strength;  // effective, after auto-tune
    std::vector<float> temporal_factors;
    std::vector<RunSegment> segments;
    // GOP control before each segment's first frame; empty when it is off.
    std::vector<GopController::State> gop_states;
    std::vector<video::StreamSideData> first_frame_hdr_side_data;
    // The interlaced scan's maps were replayed into run.maps; otherwise the
    // run's maps are the segments' map files in order.
    bool replayed_maps = false;
    std::uint32_t replayed_maps_crc = 0;

    std::uint64_t map_count() const { return frames_seen == 0 ? 0 : frames_seen - 1; }
};

Status write_run_record(const WorkDir& work, const RunRecord& run);

// The record if the reduce ran under this plan; nothing when it did not (or
// under another plan); an error when it cannot be read or is damaged.
Result<std::optional<RunRecord>> read_run_record(const WorkDir& work, const Plan& plan);

// What Pass 2 of every segment opens its encoder and frame guide with.
RunFacts run_facts(const RunRecord& run);

// The run's maps, in run order.
MapFiles run_maps(const WorkDir& work, const RunRecord& run);

}  // namespace vantor::pipeline
