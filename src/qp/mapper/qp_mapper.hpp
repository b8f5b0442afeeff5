// QpMapper: turns one frame's Dravel map into region-of-interest quantiser
// offsets, one per 16x16-pixel cell. Cells whose blocks barely change get a
// positive offset (coarser), cells with strong structural change a negative
// one (finer); strength may be adaptive per cell and temporal per frame.
//
// Pure computation on plain arrays: no FFmpeg here. RoiEntry has the memory
// layout of FFmpeg's AVRegionOfInterest (checked where the two meet), so the
// entries are written straight into the frame's side-data buffer.
// All arithmetic is single precision in the order the comments state.
//
// Invariants: a cell grid and an entry list of one geometry always agree
// (roi_entry_count == mb_cols * mb_rows of pool_to_macroblocks); block sizes
// outside 1..16 are clamped into that range everywhere, so k = 16 / block_size
// is never 0. NaN never reaches an entry: pooling skips it and a NaN offset
// becomes 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qp/mapper/strength_settings.hpp"

namespace vantor::qp {

// One region of interest; the layout of AVRegionOfInterest (28 bytes).
struct RoiEntry {
    std::uint32_t self_size;
    std::int32_t top;
    std::int32_t bottom;
    std::int32_t left;
    std::int32_t right;
    std::int32_t qoffset_num;
    std::int32_t qoffset_den;
};
static_assert(sizeof(RoiEntry) == 28);

// The cell grid of one frame: the largest d per 16x16 cell (never below 0,
// NaN ignored), row-major, mb_rows * mb_cols values.
struct CellGrid {
    std::uint32_t mb_cols = 0;
    std::uint32_t mb_rows = 0;
    std::vector<float> values;
};

// What one frame's list is built from.
struct RoiInputs {
    std::span<const float> map;  // the frame's map (cols * rows values, possibly fewer)
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint16_t block_size = 8;  // 4 or 8 (others clamped to 1..16)
    float d_max = 0.0f;
    float frame_strength = 0.0f;
    bool adaptive = false;
    float adaptive_range = 0.0f;
};

// One factor per map (empty input -> empty list); factor 2/(m_j/mean_d + 1)
// clamped to [0.5, 1.5], or 1 when mean_d <= 0. m_j is the sequential mean
// of map j. A map whose factor is NaN (a NaN value in it) gets 1, the run's
// strength. Maps cut short by the end of `maps` are ended there: the list
// can be shorter than frames_seen - 1.
std::vector<float> temporal_factors(std::span<const float> maps, std::uint32_t frames_seen,
                                    std::uint32_t blocks_per_map, float mean_d);

// k = 16 / block_size blocks per cell side, mb_cols = ceil(cols / k),
// mb_rows = ceil(rows / k); each cell holds the max of 0 and its blocks'
// values. Only the first cols * rows values are blocks; a shorter span just
// has fewer (missing blocks count as 0).
CellGrid pool_to_macroblocks(std::span<const float> values, std::uint16_t cols,
                             std::uint16_t rows, std::uint16_t block_size);

// The strength bounds of a frame: r = range clamped to [0,1],
// lo = (1 - r) * strength and hi = (1 + r) * strength, each clamped to [0,1].
struct StrengthBounds {
    float lo;
    float hi;
};
StrengthBounds strength_bounds(float strength, float adaptive_range);

// The offset in [-1, 1] of a cell with pooled value p at strength s:
// 0 when d_max is not above 0; t = p / d_max clamped to [0, 1];
// q = s * (1 - (t + t)) clamped to [-1, 1]; 0 when that is NaN.
float qoffset_for(float p, float d_max, float s);

// qoffset numerator: q * 1000 in single precision, truncated to i32 with saturation, NaN -> 0.
std::int32_t qoffset_numerator(float q);

// Number of entries build_roi_list writes for a map of this geometry.
std::size_t roi_entry_count(std::uint16_t cols, std::uint16_t rows, std::uint16_t block_size);

// Writes exactly roi_entry_count(...) entries into `out` (which must hold that
// many) for a frame of frame_width x frame_height pixels, cell rows top to
// bottom, cells left to right. A shorter `out` gets only its leading entries:
// nothing is written past its end. Entries beyond the count are untouched.
void build_roi_list(const RoiInputs& inputs, std::uint32_t frame_width,
                    std::uint32_t frame_height, std::span<RoiEntry> out);

// The per-frame inputs of Pass 2: which map a frame gets, its strength and its
// mean (the input of GOP control). Keeps the map cursor and the frame count.
struct FramePlan {
    std::span<const float> map;  // empty span and has_map false when the frame has no map
    bool has_map = false;
    float frame_strength = 0.0f;
    float frame_mean = 0.0f;
};

class FramePlanner {
public:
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
    std::span<const float> maps_;
    std::uint32_t frames_seen_;
    std::uint32_t blocks_per_map_;
    float strength_;
    std::span<const float> temporal_factors_;
    std::uint64_t cursor_ = 0;
    std::uint64_t frames_planned_ = 0;
};

// The Pass 2 banner line (without newline): adaptive or fixed form, with
// " +temporal" when temporal adaptation is active.
std::string pass2_banner(const StrengthSettings& strength, bool temporal_active);

}  // namespace vantor::qp
