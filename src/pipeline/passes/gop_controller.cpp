#include "pipeline/passes/gop_controller.hpp"

namespace vantor::pipeline {

bool GopController::decide(std::uint32_t frames_submitted, float g)
{
    if (!enabled())
        return false;

    // Forced frames are at most kmax apart, so at most kmax - 1 unforced
    // frames sit between them.
    const std::uint32_t limit = kmax_ == 0 ? 0 : kmax_ - 1;
    const bool first = frames_submitted == 0;
    bool force = first || since_key_ >= limit;
    // The scene test needs two means to compare against; a NaN g compares
    // false and so never forces.
    if (mean_samples_ >= 2 && running_mean_ > 0.0f) {
        const float threshold = epsilon_ * running_mean_;
        force = force || g >= threshold;
    }
    since_key_ = force ? 0 : since_key_ + 1;

    // The frame joins the mean only after it was judged against the others.
    if (g > 0.0f) {
        // The mean of every positive frame mean so far, summed in double and
        // rounded once: an update of a float mean by 1/n loses its last bits
        // on every frame of a long run.
        mean_sum_.add(static_cast<double>(g));
        running_mean_ = mean_sum_.mean();
        ++mean_samples_;
    }
    return force;
}

}  // namespace vantor::pipeline
