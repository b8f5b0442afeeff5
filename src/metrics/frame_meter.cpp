/*
 * Guards the life of a meter and creates the right kind for a metric. FrameMeter::add and finish
 * hold the rules common to all meters, then pass the work to the virtual measure and scores. PSNR
 * and SSIM share PictureMeter, which differs only in the function it calls; the VMAF metrics get
 * their meter from make_vmaf_meter.
 */
#include "metrics/frame_meter.hpp"

#include <utility>

#include <fmt/format.h>

#include "metrics/psnr.hpp"
#include "metrics/ssim.hpp"
#include "metrics/vmaf_meter.hpp"

namespace vantor::metrics {

namespace {

std::string shape_text(std::uint32_t width, std::uint32_t height, std::uint32_t bit_depth)
{
    return fmt::format("{}x{} at {} bits", width, height, bit_depth);
}

// A plane without pixels never matches, whatever its dimensions, so measure is not handed a null
// plane.
bool has_shape(const PlaneView& plane, const PictureShape& shape)
{
    return plane.data != nullptr && plane.width == shape.width && plane.height == shape.height &&
           plane.bit_depth == shape.bit_depth;
}

// PSNR-Y and SSIM-Y: each pair is scored as it comes.
class PictureMeter final : public FrameMeter {
public:
    using Score = double (*)(const PlaneView&, const PlaneView&);

    PictureMeter(Metric metric, PictureShape shape, Score score)
        : FrameMeter(metric, shape), score_(score)
    {
    }

private:
    Status measure(const PlaneView& ref, const PlaneView& dist) override
    {
        scores_.push_back(score_(ref, dist));
        return success();
    }
    // Moves the list out, so it can be given once; finish() enforces that. With no pairs added the
    // list is empty.
    Result<std::vector<double>> scores() override { return std::move(scores_); }

    Score score_;
    std::vector<double> scores_;
};

}  // namespace

Status FrameMeter::add(const PlaneView& ref, const PlaneView& dist)
{
    if (finished_)
        return Error("Cannot measure a picture after the sequence has ended");
    // Both planes are checked before measure runs, so a refused pair adds no score and the
    // sequence can go on.
    for (const PlaneView* plane : {&ref, &dist}) {
        if (!has_shape(*plane, shape_))
            return Error(fmt::format("Cannot measure a {} picture with a meter for {}",
                                     shape_text(plane->width, plane->height, plane->bit_depth),
                                     shape_text(shape_.width, shape_.height, shape_.bit_depth)));
    }
    return measure(ref, dist);
}

Result<std::vector<double>> FrameMeter::finish()
{
    if (finished_)
        return Error("The measured sequence has already ended");
    // Set before scores() is called, so the meter counts as ended even when that call fails and
    // cannot be finished again.
    finished_ = true;
    return scores();
}

Result<std::unique_ptr<FrameMeter>> make_frame_meter(Metric metric, const PictureShape& shape,
                                                     std::uint32_t threads)
{
    if (shape.width == 0 || shape.height == 0 || shape.bit_depth < 8 || shape.bit_depth > 16)
        return Error(fmt::format("Cannot measure pictures of {}",
                                 shape_text(shape.width, shape.height, shape.bit_depth)));
    switch (metric) {
    case Metric::psnr_y:
        return std::unique_ptr<FrameMeter>(std::make_unique<PictureMeter>(metric, shape, &psnr_y));
    case Metric::ssim_y:
        // Both sides must reach the minimum; a wide but very low picture is refused too.
        if (shape.width < ssim_min_side || shape.height < ssim_min_side)
            return Error(
                fmt::format("Cannot measure SSIM on pictures of {}x{}: it needs at least {}x{}",
                            shape.width, shape.height, ssim_min_side, ssim_min_side));
        return std::unique_ptr<FrameMeter>(std::make_unique<PictureMeter>(metric, shape, &ssim_y));
    case Metric::vmaf:
    case Metric::vmaf_neg:
        return make_vmaf_meter(metric, shape, threads);
    }
    // Reached only by a value that is none of the enumerators above.
    return Error("Unknown quality metric");
}

}  // namespace vantor::metrics
