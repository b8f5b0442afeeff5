/*
 * Scores luma planes with libvmaf behind the FrameMeter interface, or reports why it can't when
 * built without the library. make_vmaf_meter sets up a context, a model and a picture pool, and
 * hands the first two to a VmafMeter. Each measured pair is copied into pooled pictures and queued
 * under a running index; scores() then flushes the queue and reads one score per index. Every
 * libvmaf failure is turned into an Error carrying the errno value.
 */
#include "metrics/vmaf_meter.hpp"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#ifdef VANTOR_HAVE_VMAF
extern "C" {
#include <libvmaf/libvmaf.h>
}
#endif

namespace vantor::metrics {

std::string vmaf_unavailable_text()
{
    return "VMAF is not available in this build: it was built without libvmaf. PSNR-Y and SSIM-Y "
           "are always available (psnr, ssim). To measure VMAF, build with libvmaf: on Debian 13 "
           "install libvmaf-dev; on Debian 12 build and install libvmaf from Netflix's vmaf "
           "source (github.com/Netflix/vmaf) where pkg-config finds it; then configure the build "
           "again";
}

#ifndef VANTOR_HAVE_VMAF

// Same signature as the real factory, so callers compile in either build and meet the missing
// library as an ordinary error.
Result<std::unique_ptr<FrameMeter>> make_vmaf_meter(Metric, const PictureShape&, std::uint32_t)
{
    return Error(vmaf_unavailable_text());
}

std::optional<std::string> vmaf_library_version() { return std::nullopt; }

#else

namespace {

// unique_ptr skips its deleter for null, so vmaf_close gets only contexts that vmaf_init produced.
struct VmafContextClose {
    void operator()(VmafContext* context) const noexcept { vmaf_close(context); }
};
using VmafContextPtr = std::unique_ptr<VmafContext, VmafContextClose>;

struct VmafModelDestroy {
    void operator()(VmafModel* model) const noexcept { vmaf_model_destroy(model); }
};
using VmafModelPtr = std::unique_ptr<VmafModel, VmafModelDestroy>;

// libvmaf's functions return 0 or a negative errno value.
Error vmaf_error(std::string message, int code)
{
    // The sign is flipped because from_errno is given a positive errno: -12 is passed on as 12.
    return Error::from_errno(std::move(message), -code);
}

// A picture fetched from libvmaf's pool, returned to it unless handed to
// vmaf_read_pictures, which then owns it.
class PooledPicture {
public:
    PooledPicture() = default;
    PooledPicture(const PooledPicture&) = delete;
    PooledPicture& operator=(const PooledPicture&) = delete;
    // Covers the early returns in measure(): if the second fetch fails, the first picture still
    // goes back to the pool.
    ~PooledPicture()
    {
        if (held_)
            vmaf_picture_unref(&picture_);
    }

    // `held_` is set only after success, so a failed fetch leaves nothing for the destructor to
    // return.
    Status fetch(VmafContext& context)
    {
        if (const int rc = vmaf_fetch_preallocated_picture(&context, &picture_); rc != 0)
            return vmaf_error("Cannot get a picture from libvmaf", rc);
        held_ = true;
        return success();
    }

    // Copies row by row because source and pool may pad their rows differently. Only `row_bytes`
    // are copied, for example 3840 for 1920 samples of 10 bits, and only plane 0, since the pool
    // is allocated as luma only. The plane must have the size and depth the pool was made for.
    void fill(const PlaneView& plane)
    {
        const std::size_t row_bytes =
            static_cast<std::size_t>(plane.width) * (plane.wide() ? 2 : 1);
        auto* target = static_cast<std::uint8_t*>(picture_.data[0]);
        for (std::uint32_t y = 0; y < plane.height; ++y)
            std::memcpy(target + static_cast<std::ptrdiff_t>(y) * picture_.stride[0], plane.row(y),
                        row_bytes);
    }

    // Gives up the duty to return the picture, but the VmafPicture struct still lives in this
    // object, which must therefore outlast the call that receives the pointer.
    VmafPicture* release() noexcept
    {
        held_ = false;
        return &picture_;
    }

private:
    VmafPicture picture_{};
    bool held_ = false;
};

// Owns the libvmaf context and model for one run. `pairs_` is both the index of the next pair and
// the number of pairs accepted so far.
class VmafMeter final : public FrameMeter {
public:
    VmafMeter(Metric metric, PictureShape shape, VmafContextPtr context, VmafModelPtr model)
        : FrameMeter(metric, shape), model_(std::move(model)), context_(std::move(context))
    {
    }

private:
    Status measure(const PlaneView& ref, const PlaneView& dist) override
    {
        // Fetching waits while every pooled picture is still being scored,
        // so a fast reader never queues more than the pool holds.
        PooledPicture ref_picture;
        PooledPicture dist_picture;
        VANTOR_TRY(ref_picture.fetch(*context_));
        VANTOR_TRY(dist_picture.fetch(*context_));
        ref_picture.fill(ref);
        dist_picture.fill(dist);
        // The shapes were checked, so libvmaf takes both pictures whatever it returns.
        const int rc = vmaf_read_pictures(context_.get(), ref_picture.release(),
                                          dist_picture.release(), pairs_);
        if (rc != 0)
            return vmaf_error(fmt::format("libvmaf failed on picture {}", pairs_), rc);
        // Advanced only on success, so the accepted pairs have the indices 0 to pairs_ - 1 without
        // gaps, as scores() relies on.
        ++pairs_;
        return success();
    }

    Result<std::vector<double>> scores() override
    {
        // Two null pictures tell libvmaf that no more input follows and make it finish pending
        // work. This has to come before the first score is read, as queued pairs may still be in
        // progress.
        if (const int rc = vmaf_read_pictures(context_.get(), nullptr, nullptr, 0); rc != 0)
            return vmaf_error("libvmaf failed to finish the scores", rc);
        std::vector<double> scores(pairs_);
        for (unsigned i = 0; i < pairs_; ++i) {
            if (const int rc = vmaf_score_at_index(context_.get(), model_.get(), &scores[i], i);
                rc != 0)
                return vmaf_error(fmt::format("libvmaf has no score for picture {}", i), rc);
        }
        return scores;
    }

    // The context, declared last, closes before the model it scores with goes.
    VmafModelPtr model_;
    VmafContextPtr context_;
    unsigned pairs_ = 0;
};

}  // namespace

Result<std::unique_ptr<FrameMeter>> make_vmaf_meter(Metric metric, const PictureShape& shape,
                                                    std::uint32_t threads)
{
    // hardware_concurrency() may return 0 when the core count is unknown; the max keeps at least
    // one thread.
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    // n_subsample of 1 has every picture scored; scores() asks for each index and would fail on a
    // skipped one.
    const VmafConfiguration configuration{
        .log_level = VMAF_LOG_LEVEL_NONE,  // failures come back as errors
        .n_threads = threads,
        .n_subsample = 1,
        .cpumask = 0,
        .gpumask = 0,
    };
    VmafContext* raw_context = nullptr;
    if (const int rc = vmaf_init(&raw_context, configuration); rc != 0)
        return vmaf_error("Cannot start libvmaf", rc);
    // Owned from here on, so each later error return closes the context.
    VmafContextPtr context(raw_context);

    const char* const version = metric == Metric::vmaf_neg ? "vmaf_v0.6.1neg" : "vmaf_v0.6.1";
    VmafModelConfig model_configuration{.name = "vmaf", .flags = VMAF_MODEL_FLAGS_DEFAULT};
    VmafModel* raw_model = nullptr;
    if (const int rc = vmaf_model_load(&raw_model, &model_configuration, version); rc != 0)
        return vmaf_error(fmt::format("Cannot load the VMAF model {}", version), rc);
    VmafModelPtr model(raw_model);
    // Registers the feature extractors the model needs. It must happen before the first pair is
    // read, because the scores are predicted from those features.
    if (const int rc = vmaf_use_features_from_model(context.get(), model.get()); rc != 0)
        return vmaf_error(fmt::format("Cannot set up the features of the VMAF model {}", version),
                          rc);

    // As many pictures as libvmaf's own command-line tool keeps for its threads.
    const VmafPictureConfiguration pictures{
        .pic_params = {.w = shape.width,
                       .h = shape.height,
                       .bpc = shape.bit_depth,
                       .pix_fmt = VMAF_PIX_FMT_YUV400P},
        .pic_cnt = (threads + 1) * 2 + 1,
    };
    // Sizes the pool that fetch() draws from: 8 threads give (8 + 1) * 2 + 1 = 19 pictures. Each
    // measure() call takes two.
    if (const int rc = vmaf_preallocate_pictures(context.get(), pictures); rc != 0)
        return vmaf_error("Cannot allocate libvmaf's pictures", rc);
    return std::unique_ptr<FrameMeter>(
        std::make_unique<VmafMeter>(metric, shape, std::move(context), std::move(model)));
}

std::optional<std::string> vmaf_library_version() { return std::string(vmaf_version()); }

#endif

}  // namespace vantor::metrics
