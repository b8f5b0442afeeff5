// The region-of-interest list of one frame: one quantiser offset per
// 16x16-pixel cell. Cells whose blocks barely change get a positive offset
// (coarser), cells with strong structural change a negative one (finer);
// the strength may be adaptive per cell. The balanced mapping compresses the
// heavy tail of d with a square root, weakens a frame's offsets the more of
// the frame changes (a map that marks everything tells the encoder nothing)
// and centres each frame's offsets on zero, so the map moves bits between
// cells instead of taking them from the whole frame.
//
// Pure computation on plain arrays: no FFmpeg here. RoiEntry has the memory
// layout of FFmpeg's AVRegionOfInterest (checked where the two meet), so the
// entries are written straight into the frame's side-data buffer.
// All arithmetic is single precision in the order the comments state.
//
// Invariants: a cell grid and an entry list of one geometry always agree
// (roi_entry_count == cell_cols * cell_rows of pool_to_cells). NaN never
// reaches an entry: pooling skips it and a NaN offset becomes 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Denominator of every entry's quantiser offset.
inline constexpr std::int32_t kQoffsetDen = 1000;

// What one frame's list is built from.
struct RoiInputs {
    std::span<const float> map;  // the frame's map (cols * rows values, possibly fewer)
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint16_t block_size = 8;  // 4 or 8 (others clamped to 1..16)
    float d_max = 0.0f;
    float mean_d = 0.0f;  // the run's mean d; only the balanced mapping reads it
    float frame_strength = 0.0f;
    bool adaptive = false;
    float adaptive_range = 0.0f;
    bool balanced = false;
};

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

// The balanced form: t = sqrt(p / d_max clamped to [0, 1]), otherwise the same.
// The same t also drives the adaptive cell strength.
float balanced_qoffset_for(float p, float d_max, float s);

// How much of a balanced frame's strength its cells keep: (1 - m)^2 with m the
// mean of the cells' square-root scale t (summed in double, rounded once to
// float), so 1 for a frame with one changing cell among many calm ones and 0
// for a frame that changed everywhere as much as the run's largest change.
// 1 for no cells; 0 when d_max is not above 0 (no offsets then anyway).
float balanced_frame_scale(std::span<const float> cell_values, float d_max);

// How much of its strength a balanced run keeps, from the run's mean d against
// its largest: 1 - (mean_d / d_max) / balanced_run_knee clamped to [0, 1], so
// 1 for a run whose change is rare and concentrated and 0 for one that changes
// everywhere all the time (a shaking camera, water, foliage), where the map
// would hand bits to what motion hides. 0 when d_max is not above 0 or either
// value is NaN.
float balanced_run_scale(float mean_d, float d_max);

// Centres one frame's offsets: subtracts their mean (summed in double,
// rounded once to float) from each, clamps to [-1, 1], NaN -> 0. A frame
// whose offsets are all equal becomes all zeros.
void centre_offsets(std::span<float> offsets);

// qoffset numerator: q * kQoffsetDen in single precision, truncated to i32
// with saturation, NaN -> 0.
std::int32_t qoffset_numerator(float q);

// Number of entries build_roi_list writes for a map of this geometry.
std::size_t roi_entry_count(std::uint16_t cols, std::uint16_t rows, std::uint16_t block_size);

// Writes exactly roi_entry_count(...) entries into `out` (which must hold that
// many) for a frame of frame_width x frame_height pixels, cell rows top to
// bottom, cells left to right. A shorter `out` gets only its leading entries:
// nothing is written past its end. Entries beyond the count are untouched.
// With `balanced` every cell's strength is first multiplied by the frame's
// balanced_frame_scale and the run's balanced_run_scale, and the offsets are
// centred over all cells of the frame after the per-cell strength is applied;
// a uniform frame still gets its full list, all zeros, like a frame of a run
// without change.
void build_roi_list(const RoiInputs& inputs, std::uint32_t frame_width, std::uint32_t frame_height,
                    std::span<RoiEntry> out);

}  // namespace vantor::qp
