// The interlaced scan replayed over complete maps. A run analysed in segments
// cannot scan each segment by itself: which blocks a map reuses, and whether a
// scene change makes it complete, depend on the map before it, back to the
// first frame. So each segment computes every block of its maps, and the
// replay then gives, map by map in run order, exactly the maps the engine
// makes with the scan on: the same decisions (the probe's blocks are read from
// the complete map, whose values are the ones the probe computes), reused
// blocks taken from the previous finished map, v2 blending and v4 decay, the
// same counts of computed and reused blocks. The v3 smoothing after the pass
// is left to the caller (smooth_interior_map), as the engine leaves it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dravel/analysis/interlace_mode.hpp"

namespace vantor::dravel {

class InterlacedReplay {
public:
    InterlacedReplay(InterlaceMode mode, std::uint16_t cols, std::uint16_t rows);

    // `map` holds the next map of the run with every block computed
    // (cols * rows values); on return it holds that map as the scan makes it.
    void next(std::span<float> map);

    std::uint64_t blocks_computed() const noexcept { return blocks_computed_; }
    std::uint64_t blocks_reused() const noexcept { return blocks_reused_; }
    float reused_share() const noexcept;

private:
    bool half_scan(std::span<const float> complete) const;

    InterlaceMode mode_;
    std::uint16_t cols_;
    std::uint16_t rows_;
    std::uint32_t map_index_ = 0;
    float prev_map_mean_ = 0.0f;
    std::vector<float> prev_map_;
    std::uint64_t blocks_computed_ = 0;
    std::uint64_t blocks_reused_ = 0;
};

}  // namespace vantor::dravel
