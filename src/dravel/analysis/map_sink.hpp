// MapSink: where the analysis engine hands each finished map, so that the
// engine keeps only the one map it builds on and a run's maps can live
// wherever their owner chooses (a conversion keeps them in a file). The
// engine stays free of I/O: a sink that can fail keeps its failure for its
// owner to collect, and the engine goes on as if the map had been stored.
#pragma once

#include <cstddef>
#include <span>

namespace vantor::dravel {

class MapSink {
public:
    virtual ~MapSink() = default;

    // Stores the next map (cols * rows values, in map order). `map` is only
    // valid during the call.
    virtual void take_map(std::span<const float> map) = 0;

    // The v3 temporal smoothing (smooth_maps_over_time) applied to every map
    // stored so far, after the last one.
    virtual void smooth_over_time(std::size_t map_count, std::size_t blocks_per_map) = 0;
};

}  // namespace vantor::dravel
