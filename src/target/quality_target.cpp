#include "target/quality_target.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace vantor::target {

namespace {

// What a metric typically gives at an encoder's default CRF and how fast it
// falls per CRF step there, read off the metric curves of real clips; the
// search only starts from these and measures the rest.
struct MetricHabits {
    double at_default_crf;
    double per_crf;
    double tolerance;
    double lowest;  // exclusive for PSNR, inclusive otherwise
    double highest;
    // Where the metric has a perfect score, the search follows the log of the
    // distance to it, which grows by about log_per_crf per CRF step.
    std::optional<double> perfect;
    double log_per_crf;
    // Whether busy content moves the CRF that reaches a score up (content_shift):
    // VMAF's does; PSNR and SSIM rate the still, detailed time-lapse highest of
    // the four clips at a given CRF, where VMAF rates it lowest.
    bool moves_with_content;
};

// How far, in e-folds, a segment's mean d lies from typical content (about
// 9,900, where the metrics' habits were read); nothing for a d of 0 or less.
std::optional<double> e_folds_from_typical(double mean_d)
{
    if (!(mean_d > 0.0) || !std::isfinite(mean_d))
        return std::nullopt;
    constexpr double typical_log_d = 9.2;
    return std::log(mean_d) - typical_log_d;
}

MetricHabits habits_of(metrics::Metric metric)
{
    // PSNR-Y and SSIM-Y at libx264's CRF 23 on four clips (a talking head,
    // night traffic, a time-lapse, an animation): 43.8-45.2 dB and
    // 0.984-0.992; from CRF 23 to 29 PSNR falls by 0.44-0.83 dB a step and
    // log(1 - SSIM) grows by 0.066-0.16, less on still detail, more on motion.
    switch (metric) {
    case metrics::Metric::psnr_y:
        return {44.6, 0.62, 0.25, 0.0, 1000.0, std::nullopt, 0.0, false};
    case metrics::Metric::ssim_y:
        return {0.989, 0.0018, 0.001, 0.0, 1.0, 1.0, 0.1, false};
    case metrics::Metric::vmaf:
    case metrics::Metric::vmaf_neg:
        break;
    }
    // log(100 - VMAF) grows by 0.10 (time-lapse) to 0.21 (night traffic) per
    // CRF step on measured segments, steadily over CRF 20-33; a segment of
    // typical content (mean d about 9,900) reaches VMAF 93 at CRF 24.7.
    return {94.7, 1.0, 0.5, 0.0, 100.0, 100.0, 0.116, true};
}

}  // namespace

std::variant<TargetText, std::string> parse_target(std::string_view text)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return fmt::format("'{}' is not METRIC=VALUE (for example vmaf=93)", text);
    const std::string_view name = text.substr(0, equals);
    const std::optional<metrics::Metric> metric = metrics::metric_named(name);
    if (!metric)
        return fmt::format("'{}' is not a metric: psnr, ssim, vmaf or vmaf-neg", name);
    const std::string_view number = text.substr(equals + 1);
    double value = 0.0;
    const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || status != std::errc{} || end != number.data() + number.size() ||
        !std::isfinite(value))
        return fmt::format("'{}' is not a number", number);
    const MetricHabits habits = habits_of(*metric);
    const bool psnr = *metric == metrics::Metric::psnr_y;
    if (value > habits.highest || (psnr ? value <= habits.lowest : value < habits.lowest))
        return fmt::format("{} {} is out of its range ({} from {} to {})",
                           metrics::metric_label(*metric), number, metrics::metric_label(*metric),
                           habits.lowest, habits.highest);
    return TargetText{*metric, value};
}

SearchLimits search_limits(const QualityTarget& target, double crf_step, double crf_range,
                           double mean_d)
{
    const MetricHabits habits = habits_of(target.metric);
    const double per_step_of_51 = 51.0 / (crf_range > 0.0 ? crf_range : 51.0);
    const double slope =
        (habits.perfect ? habits.log_per_crf : habits.per_crf) * content_slope_factor(mean_d);
    return SearchLimits{
        .target = target.value,
        .tolerance = habits.tolerance,
        .min_crf = target.min_crf,
        .max_crf = target.max_crf,
        .step = crf_step,
        .score_per_crf = slope * per_step_of_51,
        .perfect_score = habits.perfect,
        .max_trials = 6,
    };
}

double first_guess(const QualityTarget& target, double default_crf, double shift)
{
    const MetricHabits habits = habits_of(target.metric);
    const double guess =
        default_crf + (habits.at_default_crf - target.value) / habits.per_crf + shift;
    return std::clamp(guess, target.min_crf, std::max(target.min_crf, target.max_crf));
}

double content_shift(metrics::Metric metric, double mean_d)
{
    const std::optional<double> e_folds = e_folds_from_typical(mean_d);
    if (!e_folds || !habits_of(metric).moves_with_content)
        return 0.0;
    constexpr double steps_per_e_fold = 3.3;
    constexpr double largest = 6.0;
    return std::clamp(steps_per_e_fold * *e_folds, -largest, largest);
}

double content_slope_factor(double mean_d)
{
    const std::optional<double> e_folds = e_folds_from_typical(mean_d);
    if (!e_folds)
        return 1.0;
    // log(100 - VMAF) grows by 0.10 to 0.21 per CRF step on the measured
    // segments of mean d 5,300 to 27,400 (the balanced mapping): as d to the
    // power 0.36, within a quarter of the fit on every segment. PSNR's and
    // SSIM's slopes follow d the same way on the four clips.
    constexpr double per_e_fold = 0.36;
    return std::clamp(std::exp(per_e_fold * *e_folds), 0.5, 2.0);
}

std::string target_text(metrics::Metric metric, double value)
{
    const std::string_view label = metrics::metric_label(metric);
    if (metric == metrics::Metric::psnr_y)
        return fmt::format("{} {} dB", label, value);
    return fmt::format("{} {}", label, value);
}

}  // namespace vantor::target
