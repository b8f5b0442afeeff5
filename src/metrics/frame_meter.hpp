// A meter takes the pictures of a sequence pair by pair, reference and
// distorted, in display order, and returns one score per pair once the
// sequence ends. VMAF needs the whole order (its motion feature looks at the
// neighbouring frames), so scores come only from finish(); PSNR and SSIM
// score each pair on its own.
//
// Pictures are fed from memory, so a caller may measure two files (see
// pipeline/measure) or candidate encodes it holds itself. Every pair must
// have the shape the meter was made for; the meter copies what it keeps and
// never holds on to the caller's pixels after add() returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "metrics/metric.hpp"
#include "metrics/plane_view.hpp"

namespace vantor::metrics {

// The luma planes a meter compares.
struct PictureShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bit_depth = 8;  // 8..16

    bool operator==(const PictureShape&) const = default;
};

class FrameMeter {
public:
    virtual ~FrameMeter() = default;

    Metric metric() const noexcept { return metric_; }
    const PictureShape& shape() const noexcept { return shape_; }

    // Measures `dist` against `ref`, the next pair in display order. Fails
    // when either plane differs from the meter's shape, or after finish().
    Status add(const PlaneView& ref, const PlaneView& dist);

    // Ends the sequence: one score per pair added, in order. Fails when the
    // meter was finished before or its library fails.
    Result<std::vector<double>> finish();

protected:
    FrameMeter(Metric metric, PictureShape shape) : metric_(metric), shape_(shape) {}

    virtual Status measure(const PlaneView& ref, const PlaneView& dist) = 0;
    virtual Result<std::vector<double>> scores() = 0;

private:
    Metric metric_;
    PictureShape shape_;
    bool finished_ = false;
};

// A meter of `metric` for pictures of `shape`. `threads` is how many threads
// VMAF may use (0: one per core); PSNR and SSIM run on the caller's thread.
// Fails for a shape no picture can have (a side of 0, a depth outside 8..16),
// for SSIM on pictures smaller than 8x8, and for VMAF in a build without
// libvmaf (vmaf_unavailable_text says why).
Result<std::unique_ptr<FrameMeter>> make_frame_meter(Metric metric, const PictureShape& shape,
                                                     std::uint32_t threads = 0);

}  // namespace vantor::metrics
