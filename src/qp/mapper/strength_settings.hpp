// The effective strength settings of a run: what Pass 2 and the result report
// use once auto-tune has (or has not) run. Without auto-tune they are the
// command-line values; auto-tune replaces strength and range and switches
// adaptive and temporal on. `balanced` is never changed by auto-tune.
#pragma once

namespace vantor::qp {

// The strength used with --balanced when --strength is not given: centred
// offsets swing both ways, so a smaller strength moves as many bits as the
// designed mapping's one-sided 0.15.
inline constexpr float balanced_default_strength = 0.1f;

struct StrengthSettings {
    float strength = 0.15f;
    float adaptive_range = 0.67f;
    bool adaptive = false;
    bool temporal = false;
    bool balanced = false;
};

}  // namespace vantor::qp
