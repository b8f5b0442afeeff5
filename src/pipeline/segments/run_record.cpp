#include "pipeline/segments/run_record.hpp"

#include "pipeline/segments/plan/record_file.hpp"
#include "pipeline/segments/record_fields.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::string_view kKind = "RUN ";
constexpr std::uint16_t kFormat = 1;

void write_sum_state(RecordWriter& out, const PreciseSum::State& state)
{
    for (double lane : state.lanes)
        out.f64(lane);
    out.u64(state.count);
    out.f64(state.total);
    out.f64(state.compensation);
}

PreciseSum::State read_sum_state(RecordReader& in)
{
    PreciseSum::State state;
    for (double& lane : state.lanes)
        lane = in.f64();
    state.count = in.u64();
    state.total = in.f64();
    state.compensation = in.f64();
    return state;
}

}  // namespace

Status write_run_record(const WorkDir& work, const RunRecord& run)
{
    RecordWriter out;
    out.u32(run.plan_checksum);
    write_geometry(out, run.geometry);
    out.u64(run.frames_seen);
    out.f32(run.stats.mean_d);
    out.f32(run.stats.d_max);
    out.f32(run.stats.skip_1_0x);
    out.f32(run.stats.skip_0_5x);
    out.f32(run.strength.strength);
    out.f32(run.strength.adaptive_range);
    out.boolean(run.strength.adaptive);
    out.boolean(run.strength.temporal);
    out.boolean(run.strength.balanced);
    out.floats(run.temporal_factors);
    out.u64(run.segments.size());
    for (const RunSegment& s : run.segments) {
        out.u64(s.first_frame);
        out.u64(s.frames);
        out.u64(s.map_count);
        out.u32(s.maps_crc);
    }
    out.u64(run.gop_states.size());
    for (const GopController::State& state : run.gop_states) {
        write_sum_state(out, state.mean_sum);
        out.f32(state.running_mean);
        out.u32(state.mean_samples);
        out.u32(state.since_key);
    }
    write_side_data(out, run.first_frame_hdr_side_data);
    out.boolean(run.replayed_maps);
    out.u32(run.replayed_maps_crc);
    return write_file_atomically(work.run(), seal_record(kKind, kFormat, out.bytes()));
}

Result<std::optional<RunRecord>> read_run_record(const WorkDir& work, const Plan& plan)
{
    const std::string path = work.run();
    if (!file_exists(path))
        return std::optional<RunRecord>();
    auto bytes = read_whole_file(path);
    if (!bytes)
        return std::move(bytes).error();
    auto opened = open_record(bytes.value(), kKind, kFormat, path, "run record of a segmented conversion");
    if (!opened)
        return std::move(opened).error();
    RecordReader in(opened.value());
    const auto damaged = [&path] { return damaged_record(path); };
    RunRecord run;
    run.plan_checksum = in.u32();
    run.geometry = read_geometry(in);
    run.frames_seen = in.u64();
    run.stats.mean_d = in.f32();
    run.stats.d_max = in.f32();
    run.stats.skip_1_0x = in.f32();
    run.stats.skip_0_5x = in.f32();
    run.strength.strength = in.f32();
    run.strength.adaptive_range = in.f32();
    run.strength.adaptive = in.boolean();
    run.strength.temporal = in.boolean();
    run.strength.balanced = in.boolean();
    run.temporal_factors = in.floats();
    const std::uint64_t segments = in.u64();
    if (segments != plan.segments.size())
        return damaged();
    for (std::uint64_t i = 0; i < segments; ++i) {
        RunSegment s;
        s.first_frame = in.u64();
        s.frames = in.u64();
        s.map_count = in.u64();
        s.maps_crc = in.u32();
        run.segments.push_back(s);
    }
    const std::uint64_t states = in.u64();
    if (states != 0 && states != segments)
        return damaged();
    for (std::uint64_t i = 0; i < states; ++i) {
        GopController::State state;
        state.mean_sum = read_sum_state(in);
        state.running_mean = in.f32();
        state.mean_samples = in.u32();
        state.since_key = in.u32();
        run.gop_states.push_back(state);
    }
    auto side_data = read_side_data(in);
    if (!side_data)
        return damaged();
    run.first_frame_hdr_side_data = std::move(*side_data);
    run.replayed_maps = in.boolean();
    run.replayed_maps_crc = in.u32();
    if (!in.complete())
        return damaged();
    if (run.plan_checksum != plan.checksum)
        return std::optional<RunRecord>();
    return std::optional<RunRecord>(std::move(run));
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
    const std::size_t blocks = std::size_t{run.geometry.cols} * run.geometry.rows;
    if (run.replayed_maps)
        return MapFiles({MapFile{work.run_maps(), run.map_count(), run.replayed_maps_crc}}, blocks);
    std::vector<MapFile> files;
    for (std::uint32_t i = 0; i < run.segments.size(); ++i)
        files.push_back(MapFile{work.segment_maps(i), run.segments[i].map_count, run.segments[i].maps_crc});
    return MapFiles(std::move(files), blocks);
}

}  // namespace vantor::pipeline
