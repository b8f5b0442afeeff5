// The interlaced scan's variants, as the option --interlace-type names them.
// With any mode but `off` the analysis computes half of the blocks of a frame
// and reuses the rest; the variant decides how the reused half is refined.
// The numbers are the ones the program has always used (1 is never used).
#pragma once

#include <cstdint>

namespace vantor::dravel {

enum class InterlaceMode : std::uint8_t {
    off = 0,
    v2_spatial = 2,   // reused blocks blended with their computed neighbours
    v3_temporal = 3,  // all maps smoothed over time after the pass
    v4_decay = 4,     // reused blocks decay by 0.9 per reuse
};

}  // namespace vantor::dravel
