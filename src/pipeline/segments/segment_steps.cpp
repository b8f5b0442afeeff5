#include "pipeline/segments/segment_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "common/console.hpp"
#include "dravel/format/sidecar_path.hpp"
#include "pipeline/files/path_guard.hpp"
#include "pipeline/passes/encoding_pass.hpp"
#include "pipeline/run/result_report.hpp"
#include "pipeline/segments/join.hpp"
#include "pipeline/segments/record_fields.hpp"
#include "pipeline/segments/reduce.hpp"
#include "pipeline/segments/run_record.hpp"
#include "pipeline/segments/segment_encode.hpp"
#include "pipeline/segments/segment_search.hpp"
#include "target/target_summary.hpp"

namespace vantor::pipeline {

namespace {

// The mark the join leaves once the output is in place.
struct JoinMark {
    std::uint32_t plan_checksum = 0;
};

constexpr auto kJoinMark = record_layout<JoinMark>(
    "JOIN", 1, "join mark", [](auto& f, auto& mark) { f.u32(mark.plan_checksum); });

// Where a --target run keeps its segments' results: beside the output, named
// as the sidecar is ("clip.mp4" -> "clip.target.txt").
std::string target_file_path(const std::string& output)
{
    const std::string sidecar = dravel::default_sidecar_path(output);
    constexpr std::string_view extension = "dravel";
    return sidecar.substr(0, sidecar.size() - extension.size()) + "target.txt";
}

struct TargetOutcome {
    target::TargetSummary summary;
    // The output's quality pooled from every frame's score, each measured on
    // the kept encode of its segment: the very packets the output holds.
    metrics::QualitySummary output;
};

// The frames' display times in seconds from the first, from the pieces'
// packets (one per frame); evenly spread over the video when the packets do
// not tell (another count than the frames measured).
std::vector<double> frame_times(const Plan& plan, const std::vector<Piece>& pieces,
                                std::size_t frames)
{
    std::vector<double> times;
    for (const Piece& piece : pieces) {
        std::vector<std::int64_t> pts;
        for (const PiecePacket& packet : piece.packets)
            pts.push_back(packet.pts);
        std::sort(pts.begin(), pts.end());
        for (const std::int64_t t : pts)
            times.push_back(static_cast<double>(t) * piece.time_base_num / piece.time_base_den);
    }
    if (times.size() == frames && !times.empty()) {
        const double first = times.front();
        for (double& t : times)
            t -= first;
        return times;
    }
    const double seconds = plan.time_base_den == 0
                               ? 0.0
                               : static_cast<double>(plan.end_pts - plan.first_pts) *
                                     plan.time_base_num / plan.time_base_den;
    times.assign(frames, 0.0);
    for (std::size_t i = 0; i < frames; ++i)
        times[i] = seconds * static_cast<double>(i) / static_cast<double>(frames);
    return times;
}

// Each segment's search, with its place in the video, and the output's
// quality pooled from them.
Result<TargetOutcome> target_outcome_of(const WorkDir& work, const Plan& plan,
                                        const std::vector<Piece>& pieces,
                                        const target::QualityTarget& goal)
{
    target::TargetSummary summary{.metric = goal.metric, .target = goal.value, .segments = {}};
    std::vector<double> scores;
    const double tick = plan.time_base_den == 0
                            ? 0.0
                            : static_cast<double>(plan.time_base_num) / plan.time_base_den;
    for (std::uint32_t i = 0; i < plan.segment_count(); ++i) {
        auto search = read_segment_search(work, plan, i);
        if (!search)
            return std::move(search).error();
        if (!search->has_value())
            return Error(
                fmt::format("Segment {} has no quality search: it was encoded without "
                            "--target",
                            i));
        const SegmentSearch& found = **search;
        const std::int64_t start = plan.segments[i].start_pts;
        const std::int64_t end =
            i + 1 < plan.segment_count() ? plan.segments[i + 1].start_pts : plan.end_pts;
        const target::Trial& kept = found.kept_trial();
        scores.insert(scores.end(), found.kept_scores.begin(), found.kept_scores.end());
        summary.segments.push_back(target::SegmentResult{
            .start_s = static_cast<double>(start - plan.first_pts) * tick,
            .seconds = static_cast<double>(end - start) * tick,
            .crf = kept.crf,
            .score = kept.score,
            .bits = kept.bits,
            .encodes = static_cast<std::uint32_t>(found.trials.size()),
            .reached = found.reached,
        });
    }
    const std::vector<double> times = frame_times(plan, pieces, scores.size());
    return TargetOutcome{.summary = std::move(summary),
                         .output = metrics::summarize(goal.metric, scores, times)};
}

Status check_segment(const Plan& plan, std::uint32_t segment)
{
    if (segment >= plan.segment_count())
        return Error(fmt::format("The plan has no segment {}: it has segments 0 to {}", segment,
                                 plan.segment_count() - 1));
    return success();
}

Result<RunRecord> reduced_run(const WorkDir& work, const Plan& plan)
{
    auto run = read_run_record(work, plan);
    if (!run)
        return std::move(run).error();
    if (!run->has_value())
        return Error(fmt::format(
            "The reduce has not run in {}: run \"vantor-segment reduce\" first", work.root()));
    return std::move(*run.value());
}

bool joined(const WorkDir& work, const Plan& plan)
{
    // A mark that cannot be read counts as no mark: the join runs again.
    auto mark = read_plan_record(kJoinMark, work.joined(), plan, std::nullopt);
    return mark && mark->has_value();
}

}  // namespace

Result<StepOutcome> analyse_step(const WorkDir& work, const Plan& plan,
                                 const ConvertSettings& settings, std::uint32_t segment,
                                 ProgressSink& progress, const StopFlag* stop)
{
    VANTOR_TRY(check_segment(plan, segment));
    auto earlier = read_segment_analysis(work, plan, segment);
    if (!earlier)
        return std::move(earlier).error();
    if (earlier->has_value())
        return StepOutcome::already_done;
    auto analysed = analyse_segment(work, plan, settings, segment, progress, stop);
    if (!analysed)
        return std::move(analysed).error();
    return StepOutcome::done;
}

Result<StepOutcome> reduce_step(const WorkDir& work, const Plan& plan,
                                const ConvertSettings& settings, const LineSink& lines)
{
    auto earlier = read_run_record(work, plan);
    if (!earlier)
        return std::move(earlier).error();
    if (earlier->has_value())
        return StepOutcome::already_done;
    auto analyses = read_segment_analyses(work, plan);
    if (!analyses)
        return std::move(analyses).error();
    auto reduced = reduce_run(work, plan, settings, analyses.value());
    if (!reduced)
        return std::move(reduced).error();
    for (const std::string& line : reduced->lines)
        lines(line);
    return StepOutcome::done;
}

Result<StepOutcome> encode_step(const WorkDir& work, const Plan& plan,
                                const ConvertSettings& settings, std::uint32_t segment,
                                ProgressSink& progress, const StopFlag* stop)
{
    VANTOR_TRY(check_segment(plan, segment));
    if (settings.pass1_only)
        return Error("The conversion was planned with --pass1-only: it has nothing to encode");
    auto earlier = read_piece(work, plan, segment);
    if (!earlier)
        return std::move(earlier).error();
    if (earlier->has_value())
        return StepOutcome::already_done;
    auto run = reduced_run(work, plan);
    if (!run)
        return std::move(run).error();
    if (settings.target) {
        auto searched = search_segment(work, plan, settings, run.value(), segment, progress, stop);
        if (!searched)
            return std::move(searched).error();
        return StepOutcome::done;
    }
    auto encoded = encode_segment(work, plan, settings, run.value(), segment, progress, stop);
    if (!encoded)
        return std::move(encoded).error();
    return StepOutcome::done;
}

Result<StepOutcome> join_step(const WorkDir& work, const Plan& plan,
                              const ConvertSettings& settings)
{
    if (settings.pass1_only)
        return Error("The conversion was planned with --pass1-only: it has nothing to join");
    if (joined(work, plan))
        return StepOutcome::already_done;
    auto run = reduced_run(work, plan);
    if (!run)
        return std::move(run).error();
    auto pieces = read_pieces(work, plan);
    if (!pieces)
        return std::move(pieces).error();
    auto input = stat_input(plan.input.path);
    if (!input)
        return std::move(input).error();
    std::optional<TargetOutcome> target;
    if (settings.target) {
        auto outcome = target_outcome_of(work, plan, pieces.value(), *settings.target);
        if (!outcome)
            return std::move(outcome).error();
        target = std::move(outcome).value();
    }
    VANTOR_TRY(join_pieces(work, plan, settings, run.value(), pieces.value()));
    const JoinMark mark{.plan_checksum = plan.checksum};
    VANTOR_TRY(write_file_atomically(work.joined(), encode_record(kJoinMark, mark)));
    if (target)
        console::write(target::console_text(target->summary));
    auto quality = print_result_report(
        settings, input->bytes, run->strength, !run->temporal_factors.empty(), run->stats,
        target ? target::crf_range_text(target->summary) : std::string(),
        target ? std::optional(target->output) : std::nullopt);
    if (target) {
        const std::string text = target::file_text(target->summary, target->output.mean);
        VANTOR_TRY(write_file_atomically(
            target_file_path(settings.output),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
    if (!quality)
        return std::move(quality).error();
    return StepOutcome::done;
}

Result<std::string> pass2_banner_of(const WorkDir& work, const Plan& plan)
{
    auto run = reduced_run(work, plan);
    if (!run)
        return std::move(run).error();
    return encoding_pass_banner(run->strength, run->temporal_factors);
}

}  // namespace vantor::pipeline
