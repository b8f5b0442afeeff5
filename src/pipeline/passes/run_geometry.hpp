// The picture and map grid of a run as Pass 1 found them: the frame size and
// rate of the input and the block grid of its maps. A run made in segments
// keeps them in its records; a whole run reads them off its engine.
#pragma once

#include <cstdint>

namespace vantor::dravel {
class DravelAnalyser;
}  // namespace vantor::dravel

namespace vantor::pipeline {

struct RunGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t block_size = 8;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint32_t frame_rate_num = 0;  // as the input reports it; den may be 0
    std::uint32_t frame_rate_den = 0;

    bool operator==(const RunGeometry&) const = default;
};

RunGeometry geometry_of(const dravel::DravelAnalyser& engine);

}  // namespace vantor::pipeline
