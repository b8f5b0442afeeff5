// The effective strength settings of a run: what Pass 2 and the result report
// use once auto-tune has (or has not) run. Without auto-tune they are the
// command-line values; auto-tune replaces strength and range and switches
// adaptive and temporal on.
#pragma once

namespace vantor::qp {

struct StrengthSettings {
    float strength = 0.15f;
    float adaptive_range = 0.67f;
    bool adaptive = false;
    bool temporal = false;
};

}  // namespace vantor::qp
