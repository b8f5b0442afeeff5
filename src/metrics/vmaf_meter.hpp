// VMAF through Netflix's libvmaf, with its built-in models vmaf_v0.6.1 and
// vmaf_v0.6.1neg, on the luma plane alone (the model's features, VIF, ADM and
// motion, read nothing else). Built only when CMake found libvmaf
// (VANTOR_HAVE_VMAF); without it the meter cannot be made and says why.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "metrics/frame_meter.hpp"

namespace vantor::metrics {

// `metric` is Metric::vmaf or Metric::vmaf_neg; `threads` 0 means one per core.
Result<std::unique_ptr<FrameMeter>> make_vmaf_meter(Metric metric, const PictureShape& shape,
                                                    std::uint32_t threads);

// libvmaf's version ("3.2.0"); none in a build without it.
std::optional<std::string> vmaf_library_version();

// Why VMAF cannot be measured in a build without libvmaf, what can be
// measured instead and how to get a build with it.
std::string vmaf_unavailable_text();

}  // namespace vantor::metrics
