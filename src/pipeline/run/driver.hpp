// The pipeline driver: one call of `run` is one conversion from start to end.
// It owns everything the conversion creates and releases it before returning;
// the first error ends the run and is returned unchanged.
#pragma once

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"

namespace vantor::pipeline {

Status run(const ConvertSettings& settings, ProgressSink& progress);

}  // namespace vantor::pipeline
