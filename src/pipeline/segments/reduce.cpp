/*
 * Joins the segments' analyses into the statistics and settings of one run. reduce_run first
 * checks that neighbouring segments meet at the same picture, then lays them out in run order and
 * tallies their values, either from the partial results or by replaying the complete maps into one
 * new file. From the tally come the decisions between the passes and the GOP state at each
 * segment's start. The run record is written last, after everything that can fail.
 */
#include "pipeline/segments/reduce.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/float_mean.hpp"
#include "dravel/analysis/interlaced_replay.hpp"
#include "dravel/analysis/interlaced_scan.hpp"
#include "pipeline/passes/gop_controller.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/run/between_passes.hpp"

namespace vantor::pipeline {

namespace {

// The first pass over the run's values: the sum, maximum and map means.
struct ValueTally {
    PreciseSum sum;
    float d_max = 0.0f;
    // One mean per map in run order; gop_states takes entry n - 1 for frame n.
    std::vector<float> map_means;
    // Filled only by the replay; it stays 0 when the segments' maps are already final.
    float reused_share = 0.0f;
};

// The reader's loop ends in the same way at the end of the maps and on a failed read, so both
// tallies ask for the status after it.
Status check_read(const MapFiles& maps) { return maps.read_status(); }

// With the scan off: the segments' parts, each at its place in the run.
Result<ValueTally> tally_final_maps(const WorkDir& work,
                                    const std::vector<SegmentAnalysis>& analyses,
                                    const std::vector<RunSegment>& segments, std::size_t blocks)
{
    ValueTally tally;
    for (std::size_t i = 0; i < analyses.size(); ++i) {
        const SegmentAnalysis& a = analyses[i];
        tally.d_max = std::max(tally.d_max, a.d_max);
        tally.map_means.insert(tally.map_means.end(), a.map_means.begin(), a.map_means.end());
        // The partial sum is merged if it can be. Otherwise the segment's values are added again
        // from its map file; its maximum and means are already in the tally by then and must not
        // be added twice.
        if (tally.sum.add(a.sum))
            continue;
        // Summed where the plan expected the segment; it is elsewhere.
        const MapFiles maps({MapFile{work.segment_maps(static_cast<std::uint32_t>(i)),
                                     segments[i].map_count, segments[i].maps_crc}},
                            blocks);
        std::span<const float> map;
        for (auto reader = maps.read(); reader->next(map);)
            tally.sum.add(map);
        VANTOR_TRY(check_read(maps));
    }
    return tally;
}

// With the scan on: every complete map replayed in run order into run.maps.
Result<ValueTally> replay_maps(const WorkDir& work, const ConvertSettings& settings,
                               const RunRecord& run, std::uint32_t& replayed_crc)
{
    std::vector<MapFile> files;
    for (std::uint32_t i = 0; i < run.segments.size(); ++i)
        files.push_back(
            MapFile{work.segment_maps(i), run.segments[i].map_count, run.segments[i].maps_crc});
    const std::size_t blocks = std::size_t{run.geometry.cols} * run.geometry.rows;
    const MapFiles complete(std::move(files), blocks);
    auto writer = MapFileWriter::create(work.run_maps());
    if (!writer)
        return std::move(writer).error();

    ValueTally tally;
    // Each map of the new file passes through here exactly once, so the file, sum, maximum and
    // means all describe the same values, smoothed or not.
    const auto keep = [&](std::span<const float> map) {
        (*writer)->take_map(map);
        tally.sum.add(map);
        tally.d_max = running_max(tally.d_max, map);
        tally.map_means.push_back(map_mean(map));
    };
    // The v3 smoothing needs each map's neighbours as they were before it:
    // maps leave one behind the replay.
    const std::uint64_t count = run.map_count();
    // Only a map with a neighbour on both sides is smoothed, so fewer than three maps are kept as
    // replayed.
    const bool smooth = settings.interlace_mode == dravel::InterlaceMode::v3_temporal && count >= 3;
    dravel::InterlacedReplay replay(settings.interlace_mode, run.geometry.cols, run.geometry.rows);
    // The first three hold replayed maps before smoothing. The result goes to a buffer of its own,
    // because the map in here must still serve unsmoothed as the next map's earlier neighbour.
    std::vector<float> before, here, next, smoothed(blocks);
    std::uint64_t index = 0;
    std::span<const float> map;
    // With smoothing and four maps, reading map 0 writes nothing, map 1 writes map 0, map 2 writes
    // the smoothed map 1, and map 3 the smoothed map 2; the last one is written after the loop.
    for (auto reader = complete.read(); reader->next(map); ++index) {
        next.assign(map.begin(), map.end());
        // One replay object runs across segment borders, so the maps must come in run order.
        replay.next(next);
        if (!smooth || index == 0) {
            if (smooth)
                here.swap(next);
            else
                keep(next);
            continue;
        }
        if (index == 1) {
            keep(here);  // the first map stays as it is
        } else {
            dravel::smooth_interior_map(before, here, next, smoothed);
            keep(smoothed);
        }
        // The two swaps move the window on by one map without copying; what is left in next is
        // overwritten by the following assign.
        before.swap(here);
        here.swap(next);
    }
    if (smooth && index >= 2)
        keep(here);  // and so does the last
    // Asked before the count is compared, so a failed read is reported with its own error and not
    // as missing maps.
    VANTOR_TRY(check_read(complete));
    if (index != count)
        return Error(
            fmt::format("Cannot read analysis maps: {} of {} maps were there", index, count));
    auto written = (*writer)->finish();
    if (!written)
        return std::move(written).error();
    // Set only once the file is finished; the reference leads to the run record, which thereby
    // names the checksum of the replayed maps.
    replayed_crc = written->crc;
    tally.reused_share = replay.reused_share();
    return tally;
}

// GOP control over every frame before each segment's first, fed the frame
// means Pass 2 gives them.
std::vector<GopController::State> gop_states(const ConvertSettings& settings, const RunRecord& run,
                                             const std::vector<float>& map_means)
{
    // One state per segment, or none at all when GOP control is off.
    std::vector<GopController::State> states;
    GopController gop(settings.epsilon, settings.kmax);
    if (!gop.enabled())
        return states;
    const bool blocks = run.geometry.cols > 0 && run.geometry.rows > 0;
    std::uint64_t frame = 0;
    for (const RunSegment& segment : run.segments) {
        // The frame counter carries on from segment to segment. For segments starting at 0, 100
        // and 250, the first state is the untouched one, the second follows frames 0 to 99, and
        // the third also frames 100 to 249; the last segment's own frames are not fed.
        for (; frame < segment.first_frame; ++frame) {
            // A frame's mean comes from the map between it and the frame before, so frame 0 has
            // none and gets 0, as do frames without a mean and runs with an empty block grid.
            const float g =
                frame > 0 && frame - 1 < map_means.size() && blocks ? map_means[frame - 1] : 0.0f;
            gop.decide(static_cast<std::uint32_t>(frame), g);
        }
        states.push_back(gop.state());
    }
    return states;
}

}  // namespace

Result<std::vector<SegmentAnalysis>> read_segment_analyses(const WorkDir& work, const Plan& plan)
{
    std::vector<SegmentAnalysis> analyses;
    for (std::uint32_t i = 0; i < plan.segment_count(); ++i) {
        auto read = read_segment_analysis(work, plan, i);
        if (!read)
            return std::move(read).error();
        // One missing analysis stops the reduce, since later segments' places in the run depend on
        // the frame counts of all before them.
        if (!read->has_value())
            return Error(fmt::format("Segment {} has not been analysed", i),
                         {"Every analyse step must have finished before the reduce"});
        analyses.push_back(std::move(*read.value()));
    }
    return analyses;
}

std::optional<Error> check_segment_joins(const std::vector<SegmentAnalysis>& analyses)
{
    for (std::size_t i = 0; i + 1 < analyses.size(); ++i) {
        const SegmentAnalysis& a = analyses[i];
        const SegmentAnalysis& b = analyses[i + 1];
        // Each segment but the last must have seen one frame past its end, whose checksum has to
        // equal that of the next segment's first frame. An empty next segment has no such frame
        // and fails as well. A single segment has no join to check.
        if (b.frames == 0 || !a.has_next_frame || a.next_frame_crc != b.first_frame_crc)
            return Error(
                fmt::format("Segment {} does not start with the picture segment {} decoded there",
                            i + 1, i),
                {"The decoder gives other pictures after a seek in this input, so its segments "
                 "would "
                 "not make the maps of a whole run",
                 "Convert it as one segment (--segments 1)"});
        if (a.geometry != b.geometry)
            return Error(fmt::format(
                "Segments {} and {} were analysed at different picture sizes or rates", i, i + 1));
    }
    return std::nullopt;
}

Result<ReducedRun> reduce_run(const WorkDir& work, const Plan& plan,
                              const ConvertSettings& settings,
                              const std::vector<SegmentAnalysis>& analyses)
{
    // This check passes an empty list too, but the code after it needs at least one analysis; a
    // plan that was read back has at least one segment.
    if (auto broken = check_segment_joins(analyses))
        return *std::move(broken);
    const SegmentAnalysis& first = analyses.front();
    ReducedRun reduced;
    RunRecord& run = reduced.run;
    run.plan_checksum = plan.checksum;
    run.geometry = first.geometry;
    run.first_frame_hdr_side_data = first.first_frame_hdr_side_data;
    for (const SegmentAnalysis& a : analyses) {
        // The frames counted so far are the segment's first frame, so the total is raised only
        // afterwards: 100, 150 and 120 frames start at 0, 100 and 250 and add up to 370.
        run.segments.push_back(RunSegment{run.frames_seen, a.frames, a.map_count, a.maps_crc});
        run.frames_seen += a.frames;
    }
    const std::size_t blocks = std::size_t{run.geometry.cols} * run.geometry.rows;

    // The segment list must be complete by now, as both ways find the map files' sizes and
    // checksums in it. The first analysis decides for the whole run which way is taken.
    Result<ValueTally> tallied = first.complete_maps
                                     ? replay_maps(work, settings, run, run.replayed_maps_crc)
                                     : tally_final_maps(work, analyses, run.segments, blocks);
    if (!tallied)
        return std::move(tallied).error();
    ValueTally& tally = tallied.value();
    run.replayed_maps = first.complete_maps;
    if (settings.interlace_mode == dravel::InterlaceMode::v3_temporal)
        reduced.lines.push_back("Interlaced v3: applied temporal smoothing");

    // One more read of the run's maps: the sidecar, and with it the skip
    // counts and auto-tune's variance.
    const MapFiles maps = run_maps(work, run);
    // The sum is moved out of the tally here, but the map means are only pointed to: they are
    // needed again below for the GOP states.
    auto decided = decide_between_passes(
        settings,
        Pass1Maps{
            .geometry = run.geometry,
            .map_count = static_cast<std::uint32_t>(run.map_count()),
            .maps = maps,
            .read_status = [&maps] { return maps.read_status(); },
            .stats = UncountedStats{.sum = std::move(tally.sum),
                                    .d_max = tally.d_max,
                                    .frames_seen = run.frames_seen,
                                    .reused_share = tally.reused_share},
            .map_means = &tally.map_means,
        },
        [&reduced](const std::string& line) { reduced.lines.push_back(line); });
    if (!decided)
        return std::move(decided).error();
    run.stats = decided->stats;
    run.strength = decided->strength;
    run.temporal_factors = std::move(decided->temporal_factors);
    run.gop_states = gop_states(settings, run, tally.map_means);
    // Written last because this record marks the reduce as done; an error further up returns
    // without writing it.
    VANTOR_TRY(write_run_record(work, run));
    return reduced;
}

}  // namespace vantor::pipeline
