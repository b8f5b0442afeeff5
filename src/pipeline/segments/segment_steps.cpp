/*
 * Carries out the steps of a segmented conversion after planning: analysing, reducing, encoding
 * and joining. Each step first looks in the work folder for its own stored result and stops early
 * if it is there; otherwise it loads what the earlier steps stored, does its work and passes on
 * the first error. Results travel between steps through the work folder and not in memory, so the
 * steps can run in separate processes. The reduce needs the analyses, encoding needs the reduced
 * run, and the join needs that run and the pieces.
 */
#include "pipeline/segments/segment_steps.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/console.hpp"
#include "pipeline/files/path_guard.hpp"
#include "pipeline/passes/encoding_pass.hpp"
#include "pipeline/run/result_report.hpp"
#include "pipeline/segments/join.hpp"
#include "pipeline/segments/record_fields.hpp"
#include "pipeline/segments/reduce.hpp"
#include "pipeline/segments/run_record.hpp"
#include "pipeline/segments/segment_encode.hpp"
#include "pipeline/segments/segment_search.hpp"
#include "pipeline/segments/target_report.hpp"

namespace vantor::pipeline {

namespace {

// The mark the join leaves once the output is in place.
struct JoinMark {
    // Ties the mark to one plan, so that a join made under a different plan is not taken for this
    // one.
    std::uint32_t plan_checksum = 0;
};

constexpr auto kJoinMark = record_layout<JoinMark>(
    "JOIN", 1, "join mark", [](auto& f, auto& mark) { f.u32(mark.plan_checksum); });

// Segments count from 0: in a plan of 4, segment 3 passes and segment 4 is refused.
Status check_segment(const Plan& plan, std::uint32_t segment)
{
    if (segment >= plan.segment_count())
        return Error(fmt::format("The plan has no segment {}: it has segments 0 to {}", segment,
                                 plan.segment_count() - 1));
    return success();
}

// Turns an absent run record into an error, so callers get either a record they can use or a
// message saying which step to run first.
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
    // Comes before anything that uses the number to look up the segment or its files.
    VANTOR_TRY(check_segment(plan, segment));
    auto earlier = read_segment_analysis(work, plan, segment);
    // An earlier analysis that cannot be read is an error here and is not made again, unlike the
    // join mark, whose read errors count as no mark.
    if (!earlier)
        return std::move(earlier).error();
    if (earlier->has_value())
        return StepOutcome::already_done;
    // The returned value is only checked for failure; the reduce reads the analyses back from the
    // work folder.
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
    // A repeated reduce ends here, so its lines go to the sink only from the call that did the
    // work.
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
    // The piece marks the segment done in a --target run too, since the search puts it in place
    // last. A search record without a piece does not count, and the segment is searched again.
    auto earlier = read_piece(work, plan, segment);
    if (!earlier)
        return std::move(earlier).error();
    if (earlier->has_value())
        return StepOutcome::already_done;
    auto run = reduced_run(work, plan);
    if (!run)
        return std::move(run).error();
    // The search leaves its kept encode as the piece, so this branch returns without a further
    // encode.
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
    // Everything the join and its report read is loaded before join_pieces(), so a missing run
    // record, piece or input ends the step before any output is written.
    auto run = reduced_run(work, plan);
    if (!run)
        return std::move(run).error();
    auto pieces = read_pieces(work, plan);
    if (!pieces)
        return std::move(pieces).error();
    auto input = stat_input(plan.input.path);
    if (!input)
        return std::move(input).error();
    // Stays empty without a --target. Its presence decides below whether the summary is printed,
    // what the report is given and whether the text file is written.
    std::optional<TargetOutcome> target;
    if (settings.target) {
        auto outcome = target_outcome_of(work, plan, pieces.value(), *settings.target);
        if (!outcome)
            return std::move(outcome).error();
        target = std::move(outcome).value();
    }
    VANTOR_TRY(join_pieces(work, plan, settings, run.value(), pieces.value()));
    const JoinMark mark{.plan_checksum = plan.checksum};
    // Has to follow join_pieces(): a failed join returns above and leaves no mark, so the next
    // call joins again.
    VANTOR_TRY(write_file_atomically(work.joined(), encode_record(kJoinMark, mark)));
    if (target)
        console::write(target::console_text(target->summary));
    // A failure here is held until after the target's text file is written, so that file does not
    // depend on the report succeeding.
    auto quality = print_result_report(
        settings, input->bytes, run->strength, !run->temporal_factors.empty(), run->stats,
        target ? target::crf_range_text(target->summary) : std::string(),
        target ? std::optional(target->output) : std::nullopt);
    if (target) {
        const std::string text = target::file_text(target->summary, target->output.mean);
        // The span only views the characters of `text`, which therefore has to outlive the call.
        VANTOR_TRY(write_file_atomically(
            target_file_path(settings.output),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
    if (!quality)
        return std::move(quality).error();
    return StepOutcome::done;
}

// Strength and temporal factors come from the stored run record and not from the settings, so this
// fails until the reduce has run.
Result<std::string> pass2_banner_of(const WorkDir& work, const Plan& plan)
{
    auto run = reduced_run(work, plan);
    if (!run)
        return std::move(run).error();
    return encoding_pass_banner(run->strength, run->temporal_factors);
}

}  // namespace vantor::pipeline
