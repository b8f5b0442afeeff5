// The effective strength settings of a run: what Pass 2 and the result report
// use once auto-tune has (or has not) run. Without auto-tune they are the
// command-line values; auto-tune replaces strength and range and switches
// adaptive and temporal on. `balanced` is never changed by auto-tune.
#pragma once

namespace vantor::qp {

// The strength used with --balanced when --strength is not given. Measured
// against plain x264 at equal PSNR/SSIM, 0.075 lost less than 0.1 on moving
// content and gave up little on a static time-lapse.
inline constexpr float balanced_default_strength = 0.075f;

struct StrengthSettings {
    float strength = 0.15f;
    float adaptive_range = 0.67f;
    bool adaptive = false;
    bool temporal = false;
    bool balanced = false;
};

}  // namespace vantor::qp
