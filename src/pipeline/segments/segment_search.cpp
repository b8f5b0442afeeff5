/*
 * Finds the CRF for one segment by encoding it again and again into numbered trial files, and
 * makes the kept trial the segment's piece. Each turn takes a CRF from the search object, encodes
 * and measures at it, and records the mean score and size, from which the search picks the next
 * CRF or stops. The result is written before the kept files are renamed. The entry point wraps
 * this so that the trial files are removed whether the search succeeded or failed.
 */
#include "pipeline/segments/segment_search.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "pipeline/files/whole_file.hpp"
#include "pipeline/segments/record_fields.hpp"
#include "pipeline/segments/segment_encode.hpp"
#include "video/encoder/codec_table.hpp"

namespace vantor::pipeline {

namespace {

// The one field list behind both the write in search() and the read in read_segment_search().
// Moving or adding a field changes both together, and records already in a work folder then no
// longer fit it.
constexpr auto kSearchRecord =
    record_layout<SegmentSearch>("SRCH", 1, "segment's quality search", [](auto& f, auto& search) {
        f.u32(search.plan_checksum);
        f.u32(search.segment);
        f.text(search.metric);
        f.f64(search.target);
        f.list(search.trials, [](auto& g, auto& trial) {
            g.f64(trial.crf);
            g.f64(trial.score);
            g.u64(trial.bits);
        });
        f.u32(search.kept);
        f.boolean(search.reached);
        f.doubles(search.kept_scores);
    });

// kept_trial() indexes trials unchecked, so the index has to be in range. An empty trial list
// fails for any index, since 0 < 0 is already false.
bool sound_search(const SegmentSearch& search)
{
    return search.kept < search.trials.size() && !search.kept_scores.empty();
}

// The mean of the segment's map means (its frames' mean d).
double segment_mean_d(const SegmentAnalysis& analysis)
{
    // Avoids dividing by zero. The result is the same 0.0 that search() uses when it has no
    // analysis to go by.
    if (analysis.map_means.empty())
        return 0.0;
    double sum = 0.0;
    for (const float m : analysis.map_means)
        sum += m;
    return sum / static_cast<double>(analysis.map_means.size());
}

class NoProgress final : public ProgressSink {
public:
    void begin_pass(int, std::uint64_t) override {}
    void advance(std::uint64_t) override {}
    void finish_pass() override {}
};

// Removes the trials' files that are still there; a file already gone (the
// kept one, renamed) is no fault.
void remove_trials(const WorkDir& work, std::uint32_t segment, std::uint32_t count)
{
    // Some of the numbers below the count may never have been encoded. The error_code overload
    // keeps a failed removal from throwing, so cleaning up cannot replace the search's own result.
    for (std::uint32_t k = 0; k < count; ++k) {
        std::error_code ignored;
        std::filesystem::remove(work.segment_trial_video(segment, k), ignored);
        std::filesystem::remove(work.segment_trial_piece(segment, k), ignored);
    }
}

Status rename_file(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return Error::from_errno(fmt::format("Cannot keep the encode {} as {}", from, to), errno);
    return success();
}

Result<SegmentSearch> search(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                             const RunRecord& run, std::uint32_t segment, ProgressSink& progress,
                             const StopFlag* stop)
{
    // Dereferenced unchecked: search_segment() has already refused settings without a target.
    const target::QualityTarget& goal = *settings.target;
    const video::CodecFacts* codec = video::codec_for_encoder(settings.encoder_name);
    if (codec == nullptr)
        return Error(fmt::format("No CRF search for the encoder {}", settings.encoder_name));
    // The fit is in libx264's CRF steps over 8x8 blocks; libaom's scale is
    // wider by its range.
    double mean_d = 0.0;
    if (settings.block_size == 8) {
        auto analysis = read_segment_analysis(work, plan, segment);
        // An analysis that cannot be read ends the search, while an absent one only leaves mean_d
        // at 0.0.
        if (!analysis)
            return std::move(analysis).error();
        if (analysis->has_value())
            mean_d = segment_mean_d(**analysis);
    }
    // Scales the shift from a range of 51 to the codec's own: with a max_crf of 63, a shift of 2
    // becomes 2 * 63 / 51, about 2.47. With a max_crf of 51 it stays 2.
    const double shift = target::content_shift(goal.metric, mean_d) * codec->max_crf / 51.0;
    target::CrfSearch crf_search(
        target::search_limits(goal, codec->crf_step, codec->max_crf, mean_d),
        target::first_guess(goal, codec->default_crf, shift));
    NoProgress quiet;
    SegmentSearch result{
        .plan_checksum = plan.checksum,
        .segment = segment,
        .metric = std::string(metrics::metric_name(goal.metric)),
        .target = goal.value,
        .trials = {},
        .kept = 0,
        .reached = false,
        .kept_scores = {},
    };
    // Runs parallel to the search's trials, one entry per encode in the same order, so the kept
    // index fits both.
    std::vector<std::vector<double>> frame_scores;
    while (const std::optional<double> crf = crf_search.next()) {
        // The number of trials recorded so far is the number of this one: 0 for the first, 2 once
        // two are recorded. It names the files, so each encode has to be recorded before the next
        // turn.
        const auto k = static_cast<std::uint32_t>(crf_search.trials().size());
        const SegmentEncodeRequest request{
            .crf = *crf,
            .video_path = work.segment_trial_video(segment, k),
            .piece_path = work.segment_trial_piece(segment, k),
            .measure = goal.metric,
            // The scores do not depend on the meter's threads, so it takes
            // the cores a segment's decoder may use: all of them unless
            // segments run side by side.
            .meter_threads = settings.segment_decoder_threads,
        };
        auto encoded = encode_segment_as(work, plan, settings, run, segment, request,
                                         k == 0 ? progress : quiet, stop);
        if (!encoded)
            return std::move(encoded).error();
        frame_scores.push_back(std::move(encoded->scores));
        // Only the scores were moved out above, so the quality and the piece are still intact
        // here. The quality is present because the request names a metric. A piece of 1,000 bytes
        // counts as 8,000 bits.
        crf_search.record(target::Trial{
            .crf = *crf,
            .score = encoded->quality->mean,
            .bits = encoded->piece.bytes * 8,
        });
    }
    const std::optional<target::SearchOutcome> outcome = crf_search.outcome();
    if (!outcome)
        return Error("The search made no encode");
    result.trials = crf_search.trials();
    result.kept = static_cast<std::uint32_t>(outcome->kept);
    result.reached = outcome->reached;
    // Needs result.kept set first. The other trials' scores are dropped with the vector.
    result.kept_scores = std::move(frame_scores[result.kept]);

    // The piece record comes last because encode_step() takes it as the sign that the segment is
    // done. If the work stops after this write or after the video's rename, no new piece record is
    // in place and the segment is searched again.
    VANTOR_TRY(
        write_file_atomically(work.segment_search(segment), encode_record(kSearchRecord, result)));
    VANTOR_TRY(
        rename_file(work.segment_trial_video(segment, result.kept), work.segment_video(segment)));
    VANTOR_TRY(
        rename_file(work.segment_trial_piece(segment, result.kept), work.segment_piece(segment)));
    return result;
}

}  // namespace

Result<SegmentSearch> search_segment(const WorkDir& work, const Plan& plan,
                                     const ConvertSettings& settings, const RunRecord& run,
                                     std::uint32_t segment, ProgressSink& progress,
                                     const StopFlag* stop)
{
    if (!settings.target)
        return Error("The conversion names no quality to search for");
    // The result is held rather than returned at once on failure, so that the removal below runs
    // in both cases.
    auto searched = search(work, plan, settings, run, segment, progress, stop);
    // Counts up to the search's limit instead of the trials made, because a failed search returns
    // no trial list to count.
    remove_trials(work, segment, target::search_limits(*settings.target, 1.0).max_trials);
    if (!searched)
        return std::move(searched).error().wrapped(
            fmt::format("The quality search of segment {} failed", segment));
    return searched;
}

Result<std::optional<SegmentSearch>> read_segment_search(const WorkDir& work, const Plan& plan,
                                                         std::uint32_t segment)
{
    return read_plan_record(kSearchRecord, work.segment_search(segment), plan, segment,
                            sound_search);
}

}  // namespace vantor::pipeline
