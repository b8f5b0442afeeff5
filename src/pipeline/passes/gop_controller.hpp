// GopController: decides per submitted frame whether it is forced to be a key
// frame. A frame whose map mean is at least epsilon times the running mean of
// earlier frame means is a scene change; a hard cap forces a key frame at
// least every kmax frames; the first frame is always forced. Off when
// epsilon <= 0 or NaN. The running mean is the mean of every positive frame
// mean so far, summed in double precision and rounded to float. Pure: no
// FFmpeg here; the verdict reaches the encoder as the frame's key-frame flag.
#pragma once

#include <cstdint>

#include "common/float_mean.hpp"

namespace vantor::pipeline {

class GopController {
public:
    // What the controller carries from frame to frame, bit for bit: a run
    // encoded in segments gives each segment the state the frames before it
    // left.
    struct State {
        PreciseSum::State mean_sum;
        float running_mean = 0.0f;
        std::uint32_t mean_samples = 0;
        std::uint32_t since_key = 0;
    };

    GopController(float epsilon, std::uint32_t kmax) : epsilon_(epsilon), kmax_(kmax) {}
    GopController(float epsilon, std::uint32_t kmax, const State& state)
        : epsilon_(epsilon),
          kmax_(kmax),
          mean_sum_(state.mean_sum),
          running_mean_(state.running_mean),
          mean_samples_(state.mean_samples),
          since_key_(state.since_key)
    {
    }

    State state() const noexcept
    {
        return State{mean_sum_.state(), running_mean_, mean_samples_, since_key_};
    }

    bool enabled() const noexcept { return epsilon_ > 0.0f; }

    // Called once per submitted frame with the number of frames submitted
    // before it in the whole run and the frame mean g; true when the frame is
    // forced to I.
    // Does nothing (returns false) when disabled.
    bool decide(std::uint32_t frames_submitted, float g);

    float running_mean() const noexcept { return running_mean_; }
    std::uint32_t mean_samples() const noexcept { return mean_samples_; }
    std::uint32_t since_key() const noexcept { return since_key_; }

private:
    float epsilon_;
    std::uint32_t kmax_;
    PreciseSum mean_sum_;        // the positive frame means so far
    float running_mean_ = 0.0f;  // mean_sum_ rounded to float
    std::uint32_t mean_samples_ = 0;
    std::uint32_t since_key_ = 0;
};

}  // namespace vantor::pipeline
