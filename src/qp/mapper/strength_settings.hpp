// The effective strength settings of a run: what Pass 2 and the result report
// use once auto-tune has (or has not) run. Without auto-tune they are the
// command-line values; auto-tune replaces strength and range and switches
// adaptive and temporal on. `balanced` is never changed by auto-tune.
#pragma once

namespace vantor::qp {

// The strength used with --balanced when --strength is not given. Measured
// against plain x264 at equal VMAF on real clips, together with the frame
// scale and the weaker AQ below (docs/quality.md, "Variants tried").
inline constexpr float balanced_default_strength = 0.1f;

// libx264's adaptive-quantisation strength with --balanced (x264's own is
// 1.0). AQ gives flat, low-contrast regions extra bits; the balanced offsets
// already decide where the bits go, and at equal VMAF the weaker AQ saves
// bits on every kind of content measured (docs/quality.md).
inline constexpr float balanced_aq_strength = 0.6f;

// Where the balanced run scale reaches 0: a run whose mean d is this share of
// its largest d or more gets no offsets (balanced_run_scale, docs/quality.md
// "The run scale").
inline constexpr float balanced_run_knee = 0.04f;

struct StrengthSettings {
    float strength = 0.15f;
    float adaptive_range = 0.67f;
    bool adaptive = false;
    bool temporal = false;
    bool balanced = false;
};

}  // namespace vantor::qp
