/*
 * Keeps the reduce's decisions in the work folder and turns them back into what Pass 2 opens with.
 * One field layout serves both write_run_record and read_run_record, so the two can't drift apart.
 * A record read back is checked against the plan before run_facts and run_maps derive the
 * encoder's facts and the run's map files from it.
 */
#include "pipeline/segments/run_record.hpp"

#include "pipeline/segments/record_fields.hpp"

namespace vantor::pipeline {

namespace {

// The order and width of these calls are the file's layout, for writing as well as reading.
// Moving, adding or resizing a field makes records already on disk unreadable as they were meant.
constexpr auto kRunRecord = record_layout<RunRecord>(
    "RUN ", 1, "run record of a segmented conversion", [](auto& f, auto& run) {
        f.u32(run.plan_checksum);
        geometry_fields(f, run.geometry);
        f.u64(run.frames_seen);
        f.f32(run.stats.mean_d);
        f.f32(run.stats.d_max);
        f.f32(run.stats.skip_1_0x);
        f.f32(run.stats.skip_0_5x);
        f.f32(run.strength.strength);
        f.f32(run.strength.adaptive_range);
        f.boolean(run.strength.adaptive);
        f.boolean(run.strength.temporal);
        f.boolean(run.strength.balanced);
        f.floats(run.temporal_factors);
        f.list(run.segments, [](auto& g, auto& segment) {
            g.u64(segment.first_frame);
            g.u64(segment.frames);
            g.u64(segment.map_count);
            g.u32(segment.maps_crc);
        });
        f.list(run.gop_states, [](auto& g, auto& state) {
            for (auto& lane : state.mean_sum.lanes)
                g.f64(lane);
            g.u64(state.mean_sum.count);
            g.f64(state.mean_sum.total);
            g.f64(state.mean_sum.compensation);
            g.f32(state.running_mean);
            g.u32(state.mean_samples);
            g.u32(state.since_key);
        });
        side_data_fields(f, run.first_frame_hdr_side_data);
        f.boolean(run.replayed_maps);
        f.u32(run.replayed_maps_crc);
    });

}  // namespace

Status write_run_record(const WorkDir& work, const RunRecord& run)
{
    return write_file_atomically(work.run(), encode_record(kRunRecord, run));
}

Result<std::optional<RunRecord>> read_run_record(const WorkDir& work, const Plan& plan)
{
    // One segment of the run per segment of the plan, and GOP control's state
    // at each one's start or none at all.
    const auto sound = [&plan](const RunRecord& run) {
        // Pass 2 indexes both lists by segment number without a check of its own, so the sizes
        // must hold here. A plan of 4 segments takes 4 entries with 0 or 4 GOP states, not with 3.
        return run.segments.size() == plan.segments.size() &&
               (run.gop_states.empty() || run.gop_states.size() == run.segments.size());
    };
    return read_plan_record(kRunRecord, work.run(), plan, std::nullopt, sound);
}

RunFacts run_facts(const RunRecord& run)
{
    return RunFacts{
        .geometry = run.geometry,
        .stats = run.stats,
        .strength = run.strength,
        .first_frame_hdr_side_data = run.first_frame_hdr_side_data,
    };
}

MapFiles run_maps(const WorkDir& work, const RunRecord& run)
{
    // The columns are widened first so that the product is taken in size_t; 120 columns and 68
    // rows give 8160 values a map.
    const std::size_t blocks = std::size_t{run.geometry.cols} * run.geometry.rows;
    if (run.replayed_maps)
        return MapFiles({MapFile{work.run_maps(), run.map_count(), run.replayed_maps_crc}}, blocks);
    // Pushed in segment order, which is run order, so a map's index in the run follows from the
    // counts of the files before it.
    std::vector<MapFile> files;
    for (std::uint32_t i = 0; i < run.segments.size(); ++i)
        files.push_back(
            MapFile{work.segment_maps(i), run.segments[i].map_count, run.segments[i].maps_crc});
    return MapFiles(std::move(files), blocks);
}

}  // namespace vantor::pipeline
