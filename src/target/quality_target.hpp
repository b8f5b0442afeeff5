// What `--target METRIC=VALUE` asks for and how a segment's search for it is
// set up: the metric and the score every segment's encode must reach, the CRF
// bounds, and per metric how near the target a passing encode must be and
// where the search starts. Pure: text and numbers only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "metrics/metric.hpp"
#include "target/crf_search.hpp"

namespace vantor::target {

struct QualityTarget {
    metrics::Metric metric = metrics::Metric::vmaf;
    double value = 0.0;
    // Bounds of the CRFs tried; a segment that cannot reach the target
    // inside them keeps its best encode and the run says so.
    double min_crf = 0.0;
    double max_crf = 0.0;

    bool operator==(const QualityTarget&) const = default;
};

struct TargetText {
    metrics::Metric metric = metrics::Metric::vmaf;
    double value = 0.0;
};

// "vmaf=93", "ssim=0.98", "psnr=42", "vmaf-neg=90": the metric's command-line
// name, '=', and a score the metric can give (VMAF 0 to 100, SSIM 0 to 1,
// PSNR above 0 dB). The error text says what is wrong with `text`.
std::variant<TargetText, std::string> parse_target(std::string_view text);

// The search of one segment for `target` with an encoder whose CRF moves in
// steps of `crf_step` (libx264 takes fractions, libaom-av1 whole numbers) over 0 to `crf_range`
// (51 for libx264, 63 for libaom-av1: the same quality change takes more steps on a longer
// scale). A pass must land within half a VMAF point (0.25 dB of PSNR, 0.001 of SSIM) of the
// target, and at most six encodes are made. VMAF and SSIM are searched on the log of their
// distance to a perfect score; `mean_d` (the segment's mean d over 8x8 blocks, 0 when
// unknown) steepens or flattens the expected slope by content_slope_factor.
SearchLimits search_limits(const QualityTarget& target, double crf_step, double crf_range = 51.0,
                           double mean_d = 0.0);

// Where the search starts: the encoder's default CRF moved by how far the
// target lies from the score that CRF typically gives, at the metric's
// typical slope, and by content_shift when the segment's analysis is known.
// Inside the bounds.
double first_guess(const QualityTarget& target, double default_crf, double shift = 0.0);

// How many CRF steps of libx264 a segment's content moves the CRF that
// reaches a given VMAF (0 for the other metrics), from the mean d of its maps (8x8 blocks): busy,
// moving pictures hide more loss (higher CRF), still detailed ones less. A
// least-squares fit on eight measured segments (mean d 5,300 to 27,400, CRF
// 21.5 to 28.6 for VMAF 93 with the balanced mapping; 1 step off on average,
// 2.3 at worst), kept within 6 steps: only a starting point, the search
// measures the rest. 0 for a d of 0 or less.
double content_shift(metrics::Metric metric, double mean_d);

// How much faster than usual a segment's score falls per CRF step, from the
// mean d of its maps (8x8 blocks): busy, moving pictures lose quality faster
// once the CRF passes the point where loss shows. A fit on the same eight
// segments' VMAF, which PSNR and SSIM follow too. Between 0.5 and 2; 1 when
// mean_d is 0 or not a number.
double content_slope_factor(double mean_d);

// "VMAF 93", "PSNR-Y 42.5 dB", "SSIM-Y 0.98".
std::string target_text(metrics::Metric metric, double value);

}  // namespace vantor::target
