// The quality measures the program knows, their command-line names and how
// the report names them, and which of them this build can compute (VMAF only
// when libvmaf was found at build time).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vantor::metrics {

enum class Metric {
    psnr_y,    // PSNR of the luma plane, dB
    ssim_y,    // SSIM of the luma plane, 0..1
    vmaf,      // VMAF, model vmaf_v0.6.1, 0..100
    vmaf_neg,  // VMAF, model vmaf_v0.6.1neg (no gain from enhancement), 0..100
};

inline constexpr Metric all_metrics[] = {Metric::psnr_y, Metric::ssim_y, Metric::vmaf,
                                         Metric::vmaf_neg};

// The name on the command line: "psnr", "ssim", "vmaf", "vmaf-neg".
std::string_view metric_name(Metric metric);

// The name in the report: "PSNR-Y", "SSIM-Y", "VMAF", "VMAF NEG".
std::string_view metric_label(Metric metric);

// The metric whose command-line name is `name` (exact, lower case).
std::optional<Metric> metric_named(std::string_view name);

// Whether this build can compute `metric`.
bool metric_available(Metric metric);

// The metrics this build can compute, in the order of all_metrics.
std::vector<Metric> available_metrics();

}  // namespace vantor::metrics
