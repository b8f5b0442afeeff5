/*
 * Writes the sidecar and, on the same read of the maps, collects what the later decisions need. An
 * observing wrapper around the map sequence feeds the skip counts, the variance and the map means
 * while the sidecar writer pulls the maps. Strength and temporal factors are worked out only after
 * that write, because until then the collected values are incomplete.
 */
#include "pipeline/run/between_passes.hpp"

#include <memory>
#include <span>
#include <utility>

#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/run/sidecar_file.hpp"
#include "qp/mapper/frame_planner.hpp"

namespace vantor::pipeline {

namespace {

// A sequence of maps that shows each map read to `observe` too.
class ObservedMaps final : public MapSequence {
public:
    using Observer = std::function<void(std::span<const float>)>;
    ObservedMaps(const MapSequence& maps, Observer observe)
        : maps_(maps), observe_(std::move(observe))
    {
    }

    std::uint32_t map_count() const override { return maps_.map_count(); }
    std::size_t blocks_per_map() const override { return maps_.blocks_per_map(); }
    std::unique_ptr<MapReader> read() const override
    {
        // Each reader reports to the same observer, so reading the sequence a second time would
        // add every map to the collected figures again.
        return std::make_unique<Reader>(maps_.read(), observe_);
    }

private:
    class Reader final : public MapReader {
    public:
        Reader(std::unique_ptr<MapReader> inner, const Observer& observe)
            : inner_(std::move(inner)), observe_(observe)
        {
        }
        bool next(std::span<const float>& map) override
        {
            if (!inner_->next(map))
                return false;
            // Only a map that was really read is observed; the end of the sequence is not.
            observe_(map);
            return true;
        }

    private:
        std::unique_ptr<MapReader> inner_;
        // Refers to the observer held by the ObservedMaps, which must therefore outlive its
        // readers.
        const Observer& observe_;
    };

    const MapSequence& maps_;
    Observer observe_;
};

}  // namespace

Result<RunDecisions> decide_between_passes(const ConvertSettings& settings, const Pass1Maps& pass1,
                                           const LineSink& show_line)
{
    const UncountedStats* uncounted = std::get_if<UncountedStats>(&pass1.stats);
    RunDecisions decided;
    // Without the skip counts yet, the statistics hold what the sidecar's
    // header needs: the mean and the maximum.
    decided.stats = uncounted == nullptr
                        ? std::get<MapStats>(pass1.stats)
                        : map_stats_from(uncounted->sum, uncounted->d_max, SkipCounts(0.0f));
    const float mean_d = decided.stats.mean_d;
    // The thresholds are fixed here, before any map is read. That works because the mean comes
    // from the sum alone and does not change when the skip percentages are filled in later.
    SkipCounts skips(mean_d);
    VarianceSum variance(mean_d);
    const bool tune = settings.auto_tune && decided.stats.d_max > 0.0f;
    const bool grid = pass1.geometry.cols > 0 && pass1.geometry.rows > 0;
    // Only these can switch temporal adaptation on.
    const bool take_means =
        pass1.map_means == nullptr && grid && (settings.temporal || settings.auto_tune);
    std::vector<float> means_read;
    // The lambda writes to the locals above by reference, and each condition is decided before the
    // read, so a figure covers either every map read or none.
    const ObservedMaps observed(pass1.maps, [&](std::span<const float> map) {
        if (uncounted != nullptr)
            skips.add(map);
        if (tune)
            variance.add(map);
        if (take_means)
            means_read.push_back(map_mean(map));
    });

    // Without its summary yet, a run's sidecar lines wait for it.
    std::vector<std::string> held_lines;
    const LineSink hold_line = [&held_lines](const std::string& line) {
        held_lines.push_back(line);
    };
    // The collected figures are filled during this call; nothing above it may use them.
    VANTOR_TRY(write_sidecar_file(
        sidecar_path(settings), sidecar_fields(pass1.geometry, pass1.map_count, decided.stats),
        observed, settings, pass1.read_status, uncounted == nullptr ? show_line : hold_line));
    if (uncounted != nullptr) {
        // The mean and maximum come out as before; only the two skip percentages, zero until now,
        // take their real values.
        decided.stats = map_stats_from(uncounted->sum, uncounted->d_max, skips);
        show_line(analysis_summary_line(uncounted->frames_seen, decided.stats,
                                        settings.interlace_mode, uncounted->reused_share));
        for (const std::string& line : held_lines)
            show_line(line);
    }

    decided.strength = configured_strength(settings);
    if (settings.auto_tune) {
        decided.strength = tuned_settings_from(decided.stats, variance.variance());
        // The balanced choice is the user's, not auto-tune's, so it is put back over the tuned
        // settings.
        decided.strength.balanced = settings.balanced;
        show_line(auto_tune_line(decided.strength, settings.strength, settings.adaptive_range));
    }
    if (decided.strength.temporal && grid) {
        // Both sources hold one mean per map in map order, so factor i belongs to map i.
        for (float mean : pass1.map_means != nullptr ? *pass1.map_means : means_read)
            decided.temporal_factors.push_back(qp::temporal_factor(mean, decided.stats.mean_d));
    }
    // A reader's next() can only say that no further map came, so read failures are asked for
    // separately before the decisions are handed out.
    VANTOR_TRY(pass1.read_status());
    return decided;
}

}  // namespace vantor::pipeline
