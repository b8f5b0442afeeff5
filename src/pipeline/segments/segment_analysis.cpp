#include "pipeline/segments/segment_analysis.hpp"

#include <fmt/format.h>

#include "dravel/encoder/dravel_encoder.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/analysed_frames.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/segments/map_files.hpp"
#include "pipeline/segments/plan/record_file.hpp"
#include "pipeline/segments/record_fields.hpp"
#include "pipeline/segments/segment_packets.hpp"
#include "pipeline/segments/plan/split_points.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::string_view kKind = "PAS1";
constexpr std::uint16_t kFormat = 1;

// The engine's sink: every map to the file, and what the run's statistics
// need of the maps tallied on the way.
class TalliedMaps final : public dravel::MapSink {
public:
    TalliedMaps(MapFileWriter& file, bool tally, std::uint64_t first_value)
        : file_(file), tally_(tally), sum_(first_value)
    {
    }

    void take_map(std::span<const float> map) override
    {
        file_.take_map(map);
        if (!tally_)
            return;
        sum_.add(map);
        d_max_ = running_max(d_max_, map);
        means_.push_back(map_mean(map));
    }
    void smooth_over_time(std::size_t, std::size_t) override {}

    float d_max() const noexcept { return d_max_; }
    std::vector<float> take_means() { return std::move(means_); }
    PreciseSumPart take_sum() { return std::move(sum_).finish(); }

private:
    MapFileWriter& file_;
    bool tally_;
    PreciseSumPartBuilder sum_;
    float d_max_ = 0.0f;
    std::vector<float> means_;
};

std::uint32_t grey_crc(const AVFrame& grey)
{
    std::uint32_t crc = 0;
    for (int y = 0; y < grey.height; ++y)
        crc = crc32_of({grey.data[0] + static_cast<std::ptrdiff_t>(y) * grey.linesize[0],
                        static_cast<std::size_t>(grey.width)},
                       crc);
    return crc;
}

std::vector<std::uint8_t> encode_analysis(const SegmentAnalysis& a)
{
    RecordWriter out;
    out.u32(a.plan_checksum);
    out.u32(a.segment);
    out.u64(a.frames);
    out.boolean(a.has_next_frame);
    out.u32(a.first_frame_crc);
    out.u32(a.next_frame_crc);
    write_geometry(out, a.geometry);
    out.boolean(a.complete_maps);
    out.u64(a.map_count);
    out.u32(a.maps_crc);
    out.f32(a.d_max);
    out.floats(a.map_means);
    out.u64(a.sum.first);
    out.u64(a.sum.count);
    out.floats(a.sum.head);
    out.doubles(a.sum.window_sums);
    out.floats(a.sum.tail);
    write_side_data(out, a.first_frame_hdr_side_data);
    out.text(a.startup_line);
    return seal_record(kKind, kFormat, out.bytes());
}

Result<SegmentAnalysis> decode_analysis(const std::vector<std::uint8_t>& file, const std::string& name)
{
    auto opened = open_record(file, kKind, kFormat, name, "segment's analysis");
    if (!opened)
        return std::move(opened).error();
    RecordReader in(opened.value());
    SegmentAnalysis a;
    a.plan_checksum = in.u32();
    a.segment = in.u32();
    a.frames = in.u64();
    a.has_next_frame = in.boolean();
    a.first_frame_crc = in.u32();
    a.next_frame_crc = in.u32();
    a.geometry = read_geometry(in);
    a.complete_maps = in.boolean();
    a.map_count = in.u64();
    a.maps_crc = in.u32();
    a.d_max = in.f32();
    a.map_means = in.floats();
    a.sum.first = in.u64();
    a.sum.count = in.u64();
    a.sum.head = in.floats();
    a.sum.window_sums = in.doubles();
    a.sum.tail = in.floats();
    auto side_data = read_side_data(in);
    if (!side_data)
        return damaged_record(name);
    a.first_frame_hdr_side_data = std::move(*side_data);
    a.startup_line = in.text();
    if (!in.complete())
        return damaged_record(name);
    return a;
}

Result<SegmentAnalysis> analyse(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                                std::uint32_t segment, ProgressSink& progress, const StopFlag* stop)
{
    auto opened = open_analysis_input(plan.input.path, settings.segment_decoder_threads);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened->input;
    const bool last = segment + 1 == plan.segment_count();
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
    result.startup_line = dravel::engine_startup_line(input.width, input.height, settings.block_size,
                                                      input.frame_rate_num, input.frame_rate_den,
                                                      settings.interlace_mode);
    const dravel::MapGrid grid = dravel::map_grid(input.width, input.height, settings.block_size);
    const std::uint64_t blocks_per_map = std::uint64_t{grid.cols} * grid.rows;
    TalliedMaps maps(**writer, !result.complete_maps, plan.segments[segment].first_packet * blocks_per_map);
    dravel::DravelEncoder engine(input.width, input.height, settings.block_size, input.frame_rate_num,
                                 input.frame_rate_den,
                                 result.complete_maps ? dravel::InterlaceMode::off : settings.interlace_mode,
                                 &maps);

    const std::int64_t next_start = last ? kNoPts : plan.segments[segment + 1].start_pts;
    VANTOR_TRY(for_each_analysed_frame(
        input, opened->converter, packets->source(),
        AnalysedFrameLoop{
            .engine = engine,
            .maps_stored = [&writer] { return (*writer)->write_status(); },
            .see = [&](const AVFrame& decoded, const AVFrame& grey) -> Status {
                if (stop != nullptr && stop->load())
                    return Error("Stopped");
                const bool next_segments = next_start != kNoPts && decoded.pts != AV_NOPTS_VALUE &&
                                           decoded.pts >= next_start;
                if (next_segments) {
                    if (result.has_next_frame || decoded.pts != next_start)
                        return Error(fmt::format("The decoder gave a frame shown at {} after the segment's end",
                                                 decoded.pts));
                    result.has_next_frame = true;
                    result.next_frame_crc = grey_crc(grey);
                } else {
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
    if (!last && !result.has_next_frame)
        return Error(fmt::format("The first frame of segment {} did not decode after this segment's frames",
                                 segment + 1));

    auto written = (*writer)->finish();
    if (!written)
        return std::move(written).error();
    result.geometry = geometry_of(engine);
    result.map_count = engine.map_count();
    result.maps_crc = written->crc;
    result.d_max = maps.d_max();
    result.map_means = maps.take_means();
    result.sum = maps.take_sum();
    VANTOR_TRY(write_file_atomically(work.segment_analysis(segment), encode_analysis(result)));
    return result;
}

}  // namespace

Result<SegmentAnalysis> analyse_segment(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                                        std::uint32_t segment, ProgressSink& progress, const StopFlag* stop)
{
    auto analysed = analyse(work, plan, settings, segment, progress, stop);
    if (!analysed)
        return std::move(analysed).error().wrapped(fmt::format("Pass 1 of segment {} failed", segment));
    return analysed;
}

Result<std::optional<SegmentAnalysis>> read_segment_analysis(const WorkDir& work, const Plan& plan,
                                                             std::uint32_t segment)
{
    const std::string path = work.segment_analysis(segment);
    if (!file_exists(path))
        return std::optional<SegmentAnalysis>();
    auto bytes = read_whole_file(path);
    if (!bytes)
        return std::move(bytes).error();
    auto analysis = decode_analysis(bytes.value(), path);
    if (!analysis)
        return std::move(analysis).error();
    if (analysis->plan_checksum != plan.checksum || analysis->segment != segment)
        return std::optional<SegmentAnalysis>();
    return std::optional<SegmentAnalysis>(std::move(analysis).value());
}

}  // namespace vantor::pipeline
