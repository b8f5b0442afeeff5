#include "video/encoder/gop_controller.hpp"

namespace vantor::video {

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
        const float samples = static_cast<float>(mean_samples_);
        running_mean_ = (g + running_mean_ * samples) / (samples + 1.0f);
        ++mean_samples_;
    }
    return force;
}

}  // namespace vantor::video
