// The per-frame inputs of Pass 2: the temporal factor list worked out once per
// run, and for every frame its map, its strength and its mean (the input of
// GOP control).
//
// Pure computation: no FFmpeg here. The maps are read once, in order, from a
// MapSequence. Map means are summed in double precision and rounded to float
// once (precise_mean); everything else is single precision in the order the
// comments state. Map m belongs to frame m + 1:
// the first frame has no map, and frames beyond the maps get none.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/map_sequence.hpp"

namespace vantor::qp {

// One factor per map (no maps -> empty list); factor 2/(m_j/mean_d + 1)
// clamped to [0.5, 1.5], or 1 when mean_d <= 0. m_j is the mean of map j
// (precise_mean). A map whose factor is NaN (a NaN value in it) gets 1, the
// run's strength. The list ends at the first empty map, so it can be shorter
// than the map count.
std::vector<float> temporal_factors(const MapSequence& maps, float mean_d);
// The factor of one map whose mean (precise_mean) is `map_mean`.
float temporal_factor(float map_mean, float mean_d);
// The same over maps held back to back in one array (frames_seen - 1 maps,
// cut short at the end of `maps`).
std::vector<float> temporal_factors(std::span<const float> maps, std::uint32_t frames_seen,
                                    std::uint32_t blocks_per_map, float mean_d);

struct FramePlan {
    std::span<const float> map;  // empty span and has_map false when the frame has no map
    bool has_map = false;
    float frame_strength = 0.0f;
    float frame_mean = 0.0f;
};

// Keeps the map cursor and the frame count of Pass 2.
class FramePlanner {
public:
    // `maps` must outlive the planner; a frame's map stays valid until the
    // next call of next_frame.
    FramePlanner(const MapSequence& maps, float strength, std::span<const float> temporal_factors);
    // A planner that goes on at frame `first_frame` of the pass, every frame
    // before it having come from the main decode loop (a segment of a run
    // encoded on its own). `maps` must support reading from a map onwards.
    FramePlanner(const MapSequence& maps, float strength, std::span<const float> temporal_factors,
                 std::uint64_t first_frame);
    // maps: all Pass 1 maps back to back; frames_seen: Pass 1 frame count.
    FramePlanner(std::span<const float> maps, std::uint32_t frames_seen,
                 std::uint32_t blocks_per_map, float strength,
                 std::span<const float> temporal_factors);

    // The next frame delivered by the main decode loop.
    FramePlan next_frame();
    // A frame released only when the decoder is drained: no map, the run's
    // strength, mean 0; the cursor does not move.
    FramePlan drained_frame() const;

private:
    std::unique_ptr<InMemoryMaps> own_maps_;  // only for the array form
    std::uint32_t map_count_;
    std::unique_ptr<MapReader> reader_;
    float strength_;
    std::span<const float> temporal_factors_;
    std::uint64_t cursor_ = 0;
    std::uint64_t frames_planned_ = 0;
};

}  // namespace vantor::qp
