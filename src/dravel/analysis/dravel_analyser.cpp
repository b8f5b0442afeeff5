/*
 * Keeps the two latest cropped frames and turns each pair into one map. A new frame is copied into
 * cur_frame_, compared with prev_frame_ from the second frame on, and then swapped into its place.
 * Each map is written over the one before it, which supplies both the reused values and the mean
 * that the scene-change probe is judged against. Frames therefore have to arrive in run order, and
 * temporal smoothing has to wait until the last map is stored.
 */
#include "dravel/analysis/dravel_analyser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/float_mean.hpp"
#include "dravel/analysis/block_size.hpp"
#include "dravel/analysis/interlaced_scan.hpp"

namespace vantor::dravel {

namespace {

std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFFu); }

// The leading space belongs to the label because the start-up line appends it straight after
// "fps". `off` and any unnamed mode add nothing.
const char* interlace_label(InterlaceMode interlace_mode)
{
    switch (interlace_mode) {
    case InterlaceMode::v2_spatial:
        return " [interlaced:v2-spatial]";
    case InterlaceMode::v3_temporal:
        return " [interlaced:v3-temporal]";
    case InterlaceMode::v4_decay:
        return " [interlaced:v4-decay]";
    default:
        return "";
    }
}

}  // namespace

// The initialisers follow the declaration order in the class, so block_size_ is already 4 or 8
// when the kernel is chosen by it.
DravelAnalyser::DravelAnalyser(std::uint32_t width, std::uint32_t height, std::uint16_t block_size,
                               std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                               InterlaceMode interlace_mode, MapSink* sink)
    : width_(width),
      height_(height),
      block_size_(analysis_block_px(block_size)),
      cols_(map_grid(width, height, block_size).cols),
      rows_(map_grid(width, height, block_size).rows),
      frame_rate_num_(frame_rate_num),
      frame_rate_den_(frame_rate_den),
      interlace_mode_(interlace_mode),
      row_kernel_(active_block_norm_kernel().for_block_size(block_size_)),
      sink_(sink)
{
    const std::size_t frame_px = static_cast<std::size_t>(cols_) * block_size_ *
                                 static_cast<std::size_t>(rows_) * block_size_;
    prev_frame_.assign(frame_px, 0);
    cur_frame_.assign(frame_px, 0);
    prev_map_.assign(static_cast<std::size_t>(cols_) * rows_, 0.0f);
}

// Integer division drops partial blocks: a width of 1918 with B = 8 gives 239 columns, and the
// last 6 pixels are left out. A width of 65544 keeps only 8 in its low 16 bits and gives one
// column.
MapGrid map_grid(std::uint32_t width, std::uint32_t height, std::uint16_t block_size)
{
    const std::uint16_t block = analysis_block_px(block_size);
    return MapGrid{
        .cols = static_cast<std::uint16_t>(low16(width) / block),
        .rows = static_cast<std::uint16_t>(low16(height) / block),
    };
}

std::string engine_startup_line(std::uint32_t width, std::uint32_t height, std::uint16_t block_size,
                                std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                                InterlaceMode interlace_mode)
{
    const std::uint16_t block = analysis_block_px(block_size);
    const MapGrid grid = map_grid(width, height, block_size);
    // The line keeps the engine's first name: logs and scripts look for it.
    return fmt::format("DravelEncoder: {}x{} -> {}x{} blocks ({}x{}), {}/{}fps{}", low16(width),
                       low16(height), grid.cols, grid.rows, block, block, frame_rate_num,
                       frame_rate_den, interlace_label(interlace_mode));
}

std::string DravelAnalyser::startup_line() const
{
    // block_size_ has already been reduced to 4 or 8, and analysis_block_px maps both to
    // themselves, so applying the rule again changes nothing.
    return engine_startup_line(width_, height_, block_size_, frame_rate_num_, frame_rate_den_,
                               interlace_mode_);
}

void DravelAnalyser::process_frame(const std::uint8_t* luma, std::size_t length, std::size_t stride)
{
    take_in(luma, length, stride);
    if (has_prev_)
        build_map();
    // The older frame's buffer becomes the next intake buffer. This must come after build_map,
    // which needs both frames in their places.
    std::swap(prev_frame_, cur_frame_);
    has_prev_ = true;
    ++frames_seen_;
}

// Fills the whole of cur_frame_, whatever the input length. With 16 pixels per row, stride 20 and
// length 50, row 2 starts at 40, takes 10 bytes and gets 6 zeros; row 3 would start at 60 and
// becomes all zeros.
void DravelAnalyser::take_in(const std::uint8_t* luma, std::size_t length, std::size_t stride)
{
    const std::size_t width_px = static_cast<std::size_t>(cols_) * block_size_;
    const std::size_t height_px = static_cast<std::size_t>(rows_) * block_size_;
    if (width_px == 0)
        return;
    // With length 0 every row has nothing readable, so a null pointer is never offset or read.
    if (luma == nullptr)
        length = 0;
    for (std::size_t y = 0; y < height_px; ++y) {
        std::uint8_t* out = cur_frame_.data() + y * width_px;
        // A row whose start cannot even be represented lies beyond any length.
        const bool start_fits =
            stride == 0 || y <= std::numeric_limits<std::size_t>::max() / stride;
        const std::size_t start = start_fits ? y * stride : length;
        const std::size_t readable = start < length ? std::min(width_px, length - start) : 0;
        if (readable > 0)
            std::memcpy(out, luma + start, readable);
        // After the swap this buffer still holds an older frame, so the unread tail has to be
        // cleared or stale pixels would enter the norms.
        std::memset(out + readable, 0, width_px - readable);
    }
}

// Chooses between a half scan (true) and a complete map (false). Map 0 is complete because there
// are no earlier values to reuse. The probe's kernel calls are not added to blocks_computed_.
bool DravelAnalyser::decide_half_scan(std::uint32_t map_index) const
{
    const std::size_t block_count = static_cast<std::size_t>(cols_) * rows_;
    // Without blocks there is nothing to probe or to compute either way.
    if (interlace_mode_ == InterlaceMode::off || map_index == 0 || block_count == 0)
        return false;
    // Written as a negation so that a NaN mean also takes this branch, as a mean of 0 does;
    // neither gives a usable threshold.
    if (!(prev_map_mean_ > 0.0f))
        return true;
    const std::size_t width_px = static_cast<std::size_t>(cols_) * block_size_;
    const float probe = probe_mean(block_count, [&](std::size_t block) {
        const std::size_t row = block / cols_;
        const std::size_t col = block % cols_;
        // Offset of the block's top left pixel. With 10 columns and B = 8, block 23 is row 2,
        // column 3, at 2 * 8 * 80 + 3 * 8 = 1304. The kernel then computes just one block from
        // there.
        const std::size_t offset = row * block_size_ * width_px + col * block_size_;
        float d = 0.0f;
        row_kernel_(prev_frame_.data() + offset, cur_frame_.data() + offset, width_px, 0, 1, 1, &d);
        return d;
    });
    return keeps_half_scan(probe, prev_map_mean_, scene_change_factor_);
}

void DravelAnalyser::build_map()
{
    // frames_seen_ is raised only after this call, so the second frame sees 1 here and builds map
    // 0.
    const std::uint32_t map_index = frames_seen_ - 1;
    const std::uint32_t parity = map_index % 2;
    // Has to be settled before the loop, since it needs the previous map's mean and applies to the
    // whole map.
    const bool half_scan = decide_half_scan(map_index);

    const std::size_t block_count = static_cast<std::size_t>(cols_) * rows_;
    const std::size_t width_px = static_cast<std::size_t>(cols_) * block_size_;
    const std::size_t block_row_px = width_px * block_size_;
    // Built over the previous map, which it replaces.
    const std::span<float> map_values(prev_map_);

    for (std::uint32_t r = 0; r < rows_; ++r) {
        const std::uint8_t* prev = prev_frame_.data() + r * block_row_px;
        const std::uint8_t* cur = cur_frame_.data() + r * block_row_px;
        float* out = map_values.data() + static_cast<std::size_t>(r) * cols_;
        if (!half_scan) {
            row_kernel_(prev, cur, width_px, 0, 1, cols_, out);
            blocks_computed_ += cols_;
            continue;
        }
        // The starting column alternates by row and by map, giving a checkerboard that flips each
        // time. With 5 columns a row computes 3 blocks when it starts at column 0 and 2 when it
        // starts at column 1; a single column starting at 1 computes none.
        const std::uint32_t first_computed = (r + parity) % 2;
        const std::uint32_t computed =
            cols_ > first_computed ? (cols_ - first_computed + 1) / 2 : 0;
        // The other blocks of the row keep the previous map's values.
        row_kernel_(prev, cur, width_px, first_computed, 2, computed, out);
        blocks_computed_ += computed;
        blocks_reused_ += cols_ - computed;
    }

    // Refinement waits until all rows are done because blending also reads the row below. v3 needs
    // later maps too, so it is left to apply_temporal_smoothing.
    if (half_scan) {
        if (interlace_mode_ == InterlaceMode::v2_spatial)
            blend_reused_blocks(map_values, cols_, rows_, parity);
        else if (interlace_mode_ == InterlaceMode::v4_decay)
            decay_reused_blocks(map_values, cols_, rows_, parity);
    }

    // An empty map has no mean; 0 keeps the next probe decision well defined.
    prev_map_mean_ = block_count == 0 ? 0.0f : sequential_mean(map_values);
    // The span views prev_map_, which the next frame overwrites, so values needed later must be
    // copied out.
    if (sink_ != nullptr)
        sink_->take_map(map_values);
    else if (block_count > 0)
        std::memcpy(maps_.append(block_count), map_values.data(), block_count * sizeof(float));
}

void DravelAnalyser::apply_temporal_smoothing()
{
    const std::size_t block_count = static_cast<std::size_t>(cols_) * rows_;
    // Four frames give three maps, the fewest with a map that has neighbours on both sides. The
    // mode is not checked here, so the caller decides when to smooth, and a second call would
    // smooth again. prev_map_ is left as it was.
    if (frames_seen_ >= 4) {
        if (sink_ != nullptr)
            sink_->smooth_over_time(map_count(), block_count);
        else
            smooth_maps_over_time(maps_.values(), map_count(), block_count);
    }
}

std::span<const float> DravelAnalyser::map(std::uint32_t m) const
{
    if (m >= map_count())
        return {};
    const std::size_t block_count = static_cast<std::size_t>(cols_) * rows_;
    return maps_.values().subspan(m * block_count, block_count);
}

float DravelAnalyser::reused_share() const noexcept
{
    return reused_share_percent(blocks_computed_, blocks_reused_);
}

}  // namespace vantor::dravel
