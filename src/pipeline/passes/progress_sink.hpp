// How the passes report frame progress without knowing how it is shown.
// The entry supplies the console implementation; tests supply their own.
#pragma once

#include <cstdint>

namespace vantor::pipeline {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;

    // Starts showing pass 1 or 2 with `total` frames; replaces any active display.
    virtual void begin_pass(int pass, std::uint64_t total) = 0;
    // Adds `frames` to the position; does nothing when no pass is active.
    virtual void advance(std::uint64_t frames) = 0;
    // Shows the pass as complete and ends it; does nothing when no pass is active.
    virtual void finish_pass() = 0;
};

}  // namespace vantor::pipeline
