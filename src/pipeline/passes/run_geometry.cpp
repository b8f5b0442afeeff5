/*
 * Copies the frame size, frame rate and block grid out of the analyser into a plain value that no
 * longer depends on the engine.
 */
#include "pipeline/passes/run_geometry.hpp"

#include "dravel/analysis/dravel_analyser.hpp"

namespace vantor::pipeline {

RunGeometry geometry_of(const dravel::DravelAnalyser& engine)
{
    return RunGeometry{
        .width = engine.width(),
        .height = engine.height(),
        .block_size = engine.block_size(),
        .cols = engine.cols(),
        .rows = engine.rows(),
        .frame_rate_num = engine.frame_rate_num(),
        .frame_rate_den = engine.frame_rate_den(),
    };
}

}  // namespace vantor::pipeline
