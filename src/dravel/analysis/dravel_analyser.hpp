// DravelAnalyser: the analysis engine. It turns consecutive 8-bit grey frames
// into Dravel maps: for every B x B block (B = 4 or 8) the Frobenius norm of
// the commutator P*C - C*P of the block in the previous frame (P) and in the
// current frame (C).
//
// Invariants: N frames give N - 1 maps (none for N <= 1); map m belongs to
// frame m + 1, measured against frame m. All maps stay in `maps()` back to back,
// each `cols() * rows()` floats in row-major order. Pixels right of cols*B and
// below rows*B are never analysed. Every d is bit-identical to the definition
// computed in double precision and rounded once to float.
//
// A frame narrower or lower than one block gives cols or rows 0: every map is
// then empty, prev_map_mean stays 0 and the interlaced scan has nothing to probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dravel/analysis/block_norm.hpp"
#include "dravel/analysis/interlace_mode.hpp"
#include "dravel/analysis/map_sink.hpp"
#include "dravel/analysis/map_store.hpp"

namespace vantor::dravel {

// The block grid of pictures of this size: whole blocks of
// analysis_block_px(block_size) over the low 16 bits of the width and height
// (as the sidecar stores them). Every map of such pictures holds cols * rows
// values.
struct MapGrid {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};
MapGrid map_grid(std::uint32_t width, std::uint32_t height, std::uint16_t block_size);

// The engine's start-up line for these settings, without newline (what
// DravelAnalyser::startup_line gives).
std::string engine_startup_line(std::uint32_t width, std::uint32_t height, std::uint16_t block_size,
                                std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                                InterlaceMode interlace_mode);

class DravelAnalyser {
public:
    // Prints nothing (startup_line() gives the line the caller shows). The
    // block grid and the start-up line use only the low 16 bits of the width
    // and height (as the sidecar stores them); width() and height() give
    // them whole. block_size 4 gives B = 4, anything else 8. A mode without
    // a name (only the fuzz entries make one) scans half of the blocks
    // without refining the reused ones and has no label.
    // `sink`, when given, receives every map (also empty ones) and must
    // outlive the engine; maps() then stays empty.
    DravelAnalyser(std::uint32_t width, std::uint32_t height, std::uint16_t block_size,
                   std::uint32_t frame_rate_num, std::uint32_t frame_rate_den,
                   InterlaceMode interlace_mode, MapSink* sink = nullptr);

    // Feeds one grey frame: `length` bytes are readable from `luma`, rows are
    // `stride` bytes apart; bytes at or beyond `length` read as 0. Never fails.
    void process_frame(const std::uint8_t* luma, std::size_t length, std::size_t stride);

    // v3 temporal smoothing over all maps (in memory or in the sink), after
    // the last frame.
    void apply_temporal_smoothing();

    // The start-up line, without newline.
    std::string startup_line() const;

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::uint16_t block_size() const noexcept { return block_size_; }
    std::uint16_t cols() const noexcept { return cols_; }
    std::uint16_t rows() const noexcept { return rows_; }
    std::uint32_t frame_rate_num() const noexcept { return frame_rate_num_; }
    std::uint32_t frame_rate_den() const noexcept { return frame_rate_den_; }
    InterlaceMode interlace_mode() const noexcept { return interlace_mode_; }
    std::uint32_t frames_seen() const noexcept { return frames_seen_; }
    std::uint64_t blocks_computed() const noexcept { return blocks_computed_; }
    std::uint64_t blocks_reused() const noexcept { return blocks_reused_; }
    float prev_map_mean() const noexcept { return prev_map_mean_; }

    // frames_seen - 1, or 0 before the second frame.
    std::uint32_t map_count() const noexcept { return frames_seen_ == 0 ? 0 : frames_seen_ - 1; }
    // Every map of the run, back to back; empty when a sink takes the maps.
    std::span<const float> maps() const noexcept { return maps_.values(); }
    // Map m (m < map_count()) of maps(); an empty span for any other m.
    std::span<const float> map(std::uint32_t m) const;
    // blocks_reused / (computed + reused) * 100 in single precision; 0 when both are 0.
    float reused_share() const noexcept;

private:
    void take_in(const std::uint8_t* luma, std::size_t length, std::size_t stride);
    void build_map();
    bool decide_half_scan(std::uint32_t map_index) const;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint16_t block_size_ = 8;
    std::uint16_t cols_ = 0;
    std::uint16_t rows_ = 0;
    std::uint32_t frame_rate_num_ = 0;
    std::uint32_t frame_rate_den_ = 0;
    InterlaceMode interlace_mode_ = InterlaceMode::off;
    float scene_change_factor_ = 3.0f;
    bool has_prev_ = false;
    std::uint32_t frames_seen_ = 0;
    std::uint64_t blocks_computed_ = 0;
    std::uint64_t blocks_reused_ = 0;
    float prev_map_mean_ = 0.0f;
    BlockRowKernel row_kernel_ = nullptr;
    // Cropped (cols*B) x (rows*B) luma, row-major. Bytes hold every value the
    // double definition can see (0..255) exactly, at an eighth of the memory.
    std::vector<std::uint8_t> prev_frame_;
    // Intake buffer of the same size, swapped with prev_frame_ after each frame
    // so no frame allocates.
    std::vector<std::uint8_t> cur_frame_;
    // The most recent map after post-processing. Each new map is built over it
    // in place (a reused block already holds the value it must keep) and then
    // appended to maps_.
    std::vector<float> prev_map_;
    MapSink* sink_ = nullptr;
    MapStore maps_;  // only without a sink
};

}  // namespace vantor::dravel
