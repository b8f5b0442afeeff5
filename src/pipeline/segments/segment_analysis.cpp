/*
 * Decodes one segment, runs the analysis engine over its frames and stores the maps and an
 * analysis record for the reduce. Each decoded frame goes through the loop in analyse, which
 * counts it, takes the checksums of the boundary pictures and feeds the engine; the engine hands
 * its maps to TalliedMaps, which writes them out and, with the interlaced scan off, gathers the
 * figures the run's statistics need. The record is written last, after the map file is finished,
 * because it carries that file's checksum.
 */
#include "pipeline/segments/segment_analysis.hpp"

#include <fmt/format.h>

#include "dravel/analysis/dravel_analyser.hpp"
#include "pipeline/files/file_crc.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/analysed_frames.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/segments/map_files.hpp"
#include "pipeline/segments/plan/split_points.hpp"
#include "pipeline/segments/record_fields.hpp"
#include "pipeline/segments/segment_packets.hpp"

namespace vantor::pipeline {

namespace {

constexpr auto kAnalysisRecord =
    record_layout<SegmentAnalysis>("PAS1", 1, "segment's analysis", [](auto& f, auto& a) {
        f.u32(a.plan_checksum);
        f.u32(a.segment);
        f.u64(a.frames);
        f.boolean(a.has_next_frame);
        f.u32(a.first_frame_crc);
        f.u32(a.next_frame_crc);
        geometry_fields(f, a.geometry);
        f.boolean(a.complete_maps);
        f.u64(a.map_count);
        f.u32(a.maps_crc);
        f.f32(a.d_max);
        f.floats(a.map_means);
        f.u64(a.sum.first);
        f.u64(a.sum.count);
        f.floats(a.sum.head);
        f.doubles(a.sum.window_sums);
        f.floats(a.sum.tail);
        side_data_fields(f, a.first_frame_hdr_side_data);
        f.text(a.startup_line);
    });

// The engine's sink: every map to the file, and what the run's statistics
// need of the maps tallied on the way.
class TalliedMaps final : public dravel::MapSink {
public:
    // first_value is the position in the whole run of the first value this segment adds; the
    // partial sum is built for that position.
    TalliedMaps(MapFileWriter& file, bool tally, std::uint64_t first_value)
        : file_(file), tally_(tally), sum_(first_value)
    {
    }

    void take_map(std::span<const float> map) override
    {
        // Complete maps are stored but not tallied: the reduce replays the scan over them first,
        // and figures taken here would describe values the run does not end up with.
        file_.take_map(map);
        if (!tally_)
            return;
        sum_.add(map);
        d_max_ = running_max(d_max_, map);
        means_.push_back(map_mean(map));
    }
    // Does nothing: maps go to the file as the engine made them, and smoothing belongs to the
    // reduce, which sees the run's maps in order.
    void smooth_over_time(std::size_t, std::size_t) override {}

    float d_max() const noexcept { return d_max_; }
    // This and take_sum move their results out, so each is called once, after the last map.
    std::vector<float> take_means() { return std::move(means_); }
    PreciseSumPart take_sum() { return std::move(sum_).finish(); }

private:
    MapFileWriter& file_;
    bool tally_;
    PreciseSumPartBuilder sum_;
    float d_max_ = 0.0f;
    std::vector<float> means_;
};

// Goes row by row, carrying the checksum on, because a row in memory may be longer than the
// picture is wide. With a width of 1920 and a line size of 1984, the 64 bytes of padding stay out;
// their content could differ between two decodes of the same picture.
std::uint32_t grey_crc(const AVFrame& grey)
{
    std::uint32_t crc = 0;
    for (int y = 0; y < grey.height; ++y)
        crc = crc32_of({grey.data[0] + static_cast<std::ptrdiff_t>(y) * grey.linesize[0],
                        static_cast<std::size_t>(grey.width)},
                       crc);
    return crc;
}

Result<SegmentAnalysis> analyse(const WorkDir& work, const Plan& plan,
                                const ConvertSettings& settings, std::uint32_t segment,
                                ProgressSink& progress, const StopFlag* stop)
{
    auto opened = open_analysis_input(plan.input.path, settings.segment_decoder_threads);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened->input;
    const bool last = segment + 1 == plan.segment_count();
    // Every segment but the last also reads the next one's first frame, as a map belongs to a pair
    // of frames. A segment with 100 frames of its own thus makes 100 maps, the last segment with
    // 100 frames only 99.
    auto packets = SegmentPackets::open(input, plan, segment, !last);
    if (!packets)
        return std::move(packets).error();
    auto writer = MapFileWriter::create(work.segment_maps(segment));
    if (!writer)
        return std::move(writer).error();

    SegmentAnalysis result;
    result.plan_checksum = plan.checksum;
    result.segment = segment;
    result.complete_maps = settings.interlace_mode != dravel::InterlaceMode::off;
    result.startup_line = dravel::engine_startup_line(
        input.width, input.height, settings.block_size, input.frame_rate_num, input.frame_rate_den,
        settings.interlace_mode);
    const dravel::MapGrid grid = dravel::map_grid(input.width, input.height, settings.block_size);
    const std::uint64_t blocks_per_map = std::uint64_t{grid.cols} * grid.rows;
    // Map i compares frames i and i + 1, so a segment planned to start at packet 100 starts at map
    // 100; with 8160 blocks a map its first value is number 816000 of the run. The plan counts
    // packets, so this is an expectation that the reduce compares with the real frame counts.
    TalliedMaps maps(**writer, !result.complete_maps,
                     plan.segments[segment].first_packet * blocks_per_map);
    // The engine's own scan is off in either case: complete_maps is false only when the setting is
    // off already. The scan depends on earlier maps of the run, which a single segment does not
    // have.
    dravel::DravelAnalyser engine(
        input.width, input.height, settings.block_size, input.frame_rate_num, input.frame_rate_den,
        result.complete_maps ? dravel::InterlaceMode::off : settings.interlace_mode, &maps);

    const std::int64_t next_start = last ? kNoPts : plan.segments[segment + 1].start_pts;
    VANTOR_TRY(for_each_analysed_frame(
        input, opened->converter, packets->source(),
        AnalysedFrameLoop{
            .engine = engine,
            .maps_stored = [&writer] { return (*writer)->write_status(); },
            .see = [&](const AVFrame& decoded, const AVFrame& grey) -> Status {
                if (stop != nullptr && stop->load())
                    return Error("Stopped");
                // A frame without a timestamp counts as the segment's own. If the next segment
                // starts at 5000, a frame at 4960 is this segment's and the one at 5000 is the
                // next one's first; a second frame at 5000, or one at 5040, is an error.
                const bool next_segments = next_start != kNoPts && decoded.pts != AV_NOPTS_VALUE &&
                                           decoded.pts >= next_start;
                if (next_segments) {
                    if (result.has_next_frame || decoded.pts != next_start)
                        return Error(fmt::format(
                            "The decoder gave a frame shown at {} after the segment's end",
                            decoded.pts));
                    result.has_next_frame = true;
                    result.next_frame_crc = grey_crc(grey);
                } else {
                    // Taken from the first frame only, before the count goes up; the reduce
                    // compares this checksum with next_frame_crc of the segment before.
                    if (result.frames == 0) {
                        result.first_frame_crc = grey_crc(grey);
                        result.first_frame_hdr_side_data = video::hdr_side_data_of(decoded);
                    }
                    ++result.frames;
                    progress.advance(1);
                }
                return success();
            },
            .analysed = {},
        }));
    // Without that frame the map of the last pair would be missing and the reduce would have no
    // checksum to compare at this join.
    if (!last && !result.has_next_frame)
        return Error(
            fmt::format("The first frame of segment {} did not decode after this segment's frames",
                        segment + 1));

    // Finishing the map file gives the checksum the record needs and is the last chance for a
    // write error to show, so no record is written for maps that did not reach the file.
    auto written = (*writer)->finish();
    if (!written)
        return std::move(written).error();
    result.geometry = geometry_of(engine);
    result.map_count = engine.map_count();
    result.maps_crc = written->crc;
    result.d_max = maps.d_max();
    result.map_means = maps.take_means();
    result.sum = maps.take_sum();
    VANTOR_TRY(write_file_atomically(work.segment_analysis(segment),
                                     encode_record(kAnalysisRecord, result)));
    return result;
}

}  // namespace

Result<SegmentAnalysis> analyse_segment(const WorkDir& work, const Plan& plan,
                                        const ConvertSettings& settings, std::uint32_t segment,
                                        ProgressSink& progress, const StopFlag* stop)
{
    auto analysed = analyse(work, plan, settings, segment, progress, stop);
    // The segment number is added here, once, for every way analyse can fail.
    if (!analysed)
        return std::move(analysed).error().wrapped(
            fmt::format("Pass 1 of segment {} failed", segment));
    return analysed;
}

Result<std::optional<SegmentAnalysis>> read_segment_analysis(const WorkDir& work, const Plan& plan,
                                                             std::uint32_t segment)
{
    return read_plan_record(kAnalysisRecord, work.segment_analysis(segment), plan, segment);
}

}  // namespace vantor::pipeline
