// Fuzz entry for the analysis engine: random frame geometry (including sizes
// past 65535 whose low 16 bits are all the grid uses, and frames smaller than one
// block), any block-size request, every interlace mode, strides that pad,
// overlap, are zero or overflow the row offset, and readable lengths shorter
// than the picture. Each frame buffer is exactly `length` bytes long, so a
// read past it is a sanitizer finding.
//
// The model below is the engine as documented, computed the slow way: the
// intake in doubles, each block's commutator norm from its matrix products,
// the half-scan decision with its probe, the v2/v4 post-processing and the v3
// smoothing. The engine must match it value for value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dravel/analysis/dravel_analyser.hpp"
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"

namespace vantor::fuzz {
namespace {

// Keeps one iteration fast; larger pictures add nothing the kernels have not seen.
constexpr std::size_t kMaxLength = std::size_t{1} << 16;
// Also the size of the per-frame arrays in run_process_frame. Six frames give five maps, enough to
// reach the smoothing, which needs at least four frames.
constexpr int kMaxFrames = 6;

// Frobenius norm of PC - CP for row-major b x b matrices. With 8-bit samples and b = 8 an entry
// stays within 520200 and the sum of squares below 2^53, so the doubles are exact and rounding
// happens only in the square root and the cast. Equal matrices give exactly 0.
float commutator_norm(const double* p, const double* c, int b)
{
    double sum = 0.0;
    for (int i = 0; i < b; ++i) {
        for (int j = 0; j < b; ++j) {
            double pc = 0.0;
            double cp = 0.0;
            for (int k = 0; k < b; ++k) {
                pc += p[i * b + k] * c[k * b + j];
                cp += c[i * b + k] * p[k * b + j];
            }
            const double d = pc - cp;
            sum += d * d;
        }
    }
    return static_cast<float>(std::sqrt(sum));
}

// Feed frames in order through process(), then call smooth() at most once, after the last one.
// Each map depends on the previous frame, the previous map and its mean, so skipping or reordering
// a frame changes all that follows from it.
class EngineModel {
public:
    // Any request but 4 gives blocks of 8. The grid takes the low 16 bits of each dimension and
    // drops partial blocks: width 65546 becomes 10, hence one column and w_ = 8. The initialisers
    // build on each other, so b_, cols_ and rows_ must stay declared before w_ and h_.
    EngineModel(std::uint32_t width, std::uint32_t height, std::uint16_t block_request,
                std::uint8_t interlace_mode)
        : b_(block_request == 4 ? 4 : 8),
          cols_((width & 0xFFFFu) / static_cast<std::uint32_t>(b_)),
          rows_((height & 0xFFFFu) / static_cast<std::uint32_t>(b_)),
          w_(cols_ * static_cast<std::size_t>(b_)),
          h_(rows_ * static_cast<std::size_t>(b_)),
          interlace_(interlace_mode),
          prev_frame_(w_ * h_, 0.0),
          prev_map_(static_cast<std::size_t>(cols_) * rows_, 0.0f)
    {
    }

    // Copies the part of the picture covered by whole blocks into a tightly packed array. Pixels
    // the buffer does not hold count as 0. The first frame only becomes the predecessor of the
    // second and yields no map.
    void process(const std::uint8_t* luma, std::size_t length, std::size_t stride)
    {
        std::vector<double> cur(w_ * h_, 0.0);
        for (std::size_t y = 0; y < h_; ++y) {
            for (std::size_t x = 0; x < w_; ++x) {
                std::size_t row_start = 0;
                std::size_t index = 0;
                // A wrapped offset would look like a valid small index: with the largest stride, y
                // = 1 and x = 1 would land on pixel 0. Such pixels stay 0 instead.
                if (__builtin_mul_overflow(y, stride, &row_start) ||
                    __builtin_add_overflow(row_start, x, &index))
                    continue;  // beyond any length
                // This test also covers a null luma, which comes only with length 0 and so is not
                // dereferenced.
                if (index < length)
                    cur[y * w_ + x] = static_cast<double>(luma[index]);
            }
        }
        // Must run before the updates below: it reads the old prev_frame_, and frames_seen_ still
        // counts only the earlier frames, so the second frame builds map 0.
        if (has_prev_)
            build_map(cur);
        prev_frame_ = std::move(cur);
        has_prev_ = true;
        ++frames_seen_;
    }

    // Weights each block 1/4, 1/2, 1/4 over three successive maps and leaves the first and last
    // map alone. Values 4, 8, 0 turn the middle one into 5. Reading from a copy keeps smoothed
    // values out of their neighbours' sums.
    void smooth()
    {
        const std::size_t n = block_count();
        const std::size_t m_count = frames_seen_ - 1;
        // Returning below four frames also covers zero frames, where the subtraction above wraps
        // round.
        if (frames_seen_ < 4 || maps_.size() < n * m_count)
            return;
        const std::vector<float> copy = maps_;
        for (std::size_t m = 1; m + 1 < m_count; ++m) {
            for (std::size_t j = 0; j < n; ++j) {
                const float here = copy[m * n + j];
                const float before = copy[(m - 1) * n + j];
                const float after = copy[(m + 1) * n + j];
                // The grouping fixes the order of the float additions; another order could change
                // the last bit.
                maps_[m * n + j] = (0.5f * here + 0.25f * before) + 0.25f * after;
            }
        }
    }

    std::size_t block_count() const { return static_cast<std::size_t>(cols_) * rows_; }
    std::uint32_t cols() const { return cols_; }
    std::uint32_t rows() const { return rows_; }
    int block_size() const { return b_; }
    const std::vector<float>& maps() const { return maps_; }
    std::uint64_t computed() const { return computed_; }
    std::uint64_t reused() const { return reused_; }
    float prev_map_mean() const { return prev_mean_; }

private:
    // Pairs the block in prev_frame_ with the same block in cur, so it is valid only until
    // process() replaces prev_frame_. The arrays hold the largest block, 8 x 8.
    float norm_at(const std::vector<double>& cur, std::size_t r, std::size_t c) const
    {
        double p[64];
        double q[64];
        for (int i = 0; i < b_; ++i) {
            for (int j = 0; j < b_; ++j) {
                const std::size_t at =
                    (r * static_cast<std::size_t>(b_) + static_cast<std::size_t>(i)) * w_ +
                    c * static_cast<std::size_t>(b_) + static_cast<std::size_t>(j);
                p[i * b_ + j] = prev_frame_[at];
                q[i * b_ + j] = cur[at];
            }
        }
        return commutator_norm(p, q, b_);
    }

    // True when the map may reuse half its blocks. The first map has nothing to reuse, and the
    // test for an empty grid also keeps the divisions by cols_ below from dividing by zero.
    bool half_scan(const std::vector<double>& cur, std::uint32_t map_index) const
    {
        if (interlace_ == 0 || map_index == 0 || block_count() == 0)
            return false;
        // After a map with mean 0 the half scan is chosen without probing, even if this frame
        // brings motion.
        if (!(prev_mean_ > 0.0f))
            return true;
        // With 20 blocks the step is 2 and blocks 0, 2, ... 14 are probed; below 8 blocks the step
        // is 0 and block 0 is taken eight times. The index stays below the block count either way.
        const std::size_t step = block_count() / 8;
        double sum = 0.0;
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t block = k * step;
            sum += static_cast<double>(norm_at(cur, block / cols_, block % cols_));
        }
        const auto probe = static_cast<float>(sum / 8.0);
        // With a previous mean of 10, a probe of 30 still allows the half scan; anything above
        // forces a full one.
        return !(probe > 3.0f * prev_mean_);
    }

    // Computes or reuses each block, refines the reused ones according to the mode, then stores
    // the result as the base for the next map.
    void build_map(const std::vector<double>& cur)
    {
        const std::uint32_t map_index = frames_seen_ - 1;
        // Parity flips with every map, so a block reused in one map is computed in the next and no
        // value is carried over twice in a row.
        const std::uint32_t parity = map_index % 2;
        const bool half = half_scan(cur, map_index);
        const std::size_t n = block_count();
        std::vector<float> map(n);
        std::vector<bool> reused(n, false);
        for (std::size_t r = 0; r < rows_; ++r) {
            for (std::size_t c = 0; c < cols_; ++c) {
                const std::size_t j = r * cols_ + c;
                // Checkerboard choice: in map 1 the blocks with odd r + c are computed and the
                // even ones reused. The reused value is the previous map's final one, refinement
                // included.
                if (half && (r + c) % 2 != parity) {
                    map[j] = prev_map_[j];
                    reused[j] = true;
                    ++reused_;
                } else {
                    map[j] = norm_at(cur, r, c);
                    ++computed_;
                }
            }
        }
        // Blends each reused block half and half with the mean of its neighbours. On the
        // checkerboard those are all freshly computed. A reused 8 in a corner with neighbours 2
        // and 4 becomes 4 + 1.5 = 5.5.
        if (half && interlace_ == 2) {
            const std::vector<float> copy = map;
            for (std::size_t r = 0; r < rows_; ++r) {
                for (std::size_t c = 0; c < cols_; ++c) {
                    const std::size_t j = r * cols_ + c;
                    if (!reused[j])
                        continue;
                    float sum = 0.0f;
                    int count = 0;
                    // At an edge the index passed in may have wrapped or lie outside the grid; it
                    // is used only when inside is true.
                    const auto add = [&](bool inside, std::size_t at) {
                        if (inside) {
                            sum += copy[at];
                            ++count;
                        }
                    };
                    add(r > 0, j - cols_);
                    add(r + 1 < rows_, j + cols_);
                    add(c > 0, j - 1);
                    add(c + 1 < cols_, j + 1);
                    // A grid of one block has no neighbours and keeps the reused value.
                    if (count > 0)
                        map[j] = copy[j] * 0.5f + (sum / static_cast<float>(count)) * 0.5f;
                }
            }
        } else if (half && interlace_ == 4) {
            // Fades reused blocks by a tenth. The next map computes them afresh, so the factor
            // does not build up.
            for (std::size_t j = 0; j < n; ++j) {
                if (reused[j])
                    map[j] *= 0.9f;
            }
        }
        if (n > 0) {
            // Negative zero is the neutral start for float addition: it would leave even a sum of
            // negative zeros unchanged. The values are added one by one in map order, since
            // regrouping could round differently.
            float sum = -0.0f;
            for (float v : map)
                sum += v;
            prev_mean_ = sum / static_cast<float>(n);
        } else {
            prev_mean_ = 0.0f;
        }
        // Kept apart from maps_, so smooth() changes neither this map nor the mean.
        prev_map_ = map;
        maps_.insert(maps_.end(), map.begin(), map.end());
    }

    int b_;
    std::uint32_t cols_;
    std::uint32_t rows_;
    std::size_t w_;
    std::size_t h_;
    std::uint8_t interlace_;
    std::vector<double> prev_frame_;
    bool has_prev_ = false;
    std::uint32_t frames_seen_ = 0;
    std::vector<float> prev_map_;
    float prev_mean_ = 0.0f;
    // All maps back to back; map m starts at m * block_count().
    std::vector<float> maps_;
    // Counts blocks written to maps only; the norms taken for the probe are not included.
    std::uint64_t computed_ = 0;
    std::uint64_t reused_ = 0;
};

// The number of input bytes used depends on the case, so changing one shifts the meaning of
// everything read after it.
std::size_t pick_stride(ByteReader& in, std::size_t row_px)
{
    switch (in.u8() % 6) {
    case 0:
        return row_px;
    case 1:
        return row_px + in.u8();  // padded rows
    case 2:
        return in.u8();  // may be shorter than a row: rows overlap
    case 3:
        return std::numeric_limits<std::size_t>::max() - in.u8();  // row offsets overflow
    case 4:
        return 0;  // every row reads the first one
    default:
        return in.u32();
    }
}

// The full length is stride times height, capped at kMaxLength, also when the product overflows.
// In case 1 a stride of 100 and 50 rows give 5000 bytes; a cut of 1200 leaves 3800, and a cut of
// 6000 leaves none.
std::size_t pick_length(ByteReader& in, std::size_t stride, std::size_t height_px)
{
    std::size_t full = 0;
    if (__builtin_mul_overflow(stride, height_px, &full) || full > kMaxLength)
        full = kMaxLength;
    std::size_t length = 0;
    switch (in.u8() % 4) {
    case 0:
        length = full;
        break;
    case 1: {
        const std::size_t cut = in.u16();
        length = full - std::min(full, cut);
        break;
    }
    case 2:
        length = in.u16();
        break;
    default:
        length = 0;
        break;
    }
    return std::min(length, kMaxLength);
}

// How each frame's bytes are made: a picture of its own from the input's
// pool, the previous frame again (d = 0, which drives the interlaced scan's
// "no motion" path), a flat picture, or the previous frame with a few bytes
// changed (motion in a few blocks only).
enum class FrameKind : std::uint8_t { pool, repeat, flat, touched };

}  // namespace

// Decodes the parameters in a fixed order, feeds identical frames to engine and model, then
// compares maps, counters and means. Reordering the reads would change what existing corpus inputs
// mean.
std::string run_process_frame(Bytes data)
{
    ByteReader in(data);
    const std::uint8_t flags = in.u8();
    std::uint32_t width = in.u8() % 136;
    std::uint32_t height = in.u8() % 136;
    // Adding multiples of 65536 leaves the low 16 bits, and so the expected grid, unchanged.
    if ((flags & 1u) != 0)
        width += 65536u * (1u + in.u8() % 4u);
    if ((flags & 2u) != 0)
        height += 65536u;
    const std::uint16_t block_request = (flags & 4u) != 0 ? std::uint16_t{4} : in.u16();
    // The named modes and some the program never makes, which scan without refining.
    static constexpr std::uint8_t interlace_modes[] = {0, 2, 3, 4, 1, 7, 255};
    const std::uint8_t interlace = interlace_modes[in.u8() % std::size(interlace_modes)];
    const std::uint32_t rate_num = in.u32();
    const std::uint32_t rate_den = in.u32();
    const int frame_count = 1 + in.u8() % kMaxFrames;
    const bool null_when_empty = (flags & 8u) != 0;

    const std::size_t stride = pick_stride(in, width & 0xFFFFu);
    const std::size_t length = pick_length(in, stride, height & 0xFFFFu);

    FrameKind kinds[kMaxFrames];
    std::uint8_t params[kMaxFrames];
    // All six pairs are read whatever frame_count is, so the pool starts at the same place when
    // only the frame count changes.
    for (int f = 0; f < kMaxFrames; ++f) {
        kinds[f] = static_cast<FrameKind>(in.u8() % 4);
        params[f] = in.u8();
    }
    const std::span<const std::uint8_t> pool = in.rest();

    dravel::DravelAnalyser engine(width, height, block_request, rate_num, rate_den,
                                  dravel::InterlaceMode{interlace});
    EngineModel model(width, height, block_request, interlace);
    Checks check;
    // A geometry mismatch ends the run before any frame is processed, because the frame loop stops
    // on a failed check.
    check.expect(engine.cols() == model.cols() && engine.rows() == model.rows() &&
                     engine.block_size() == model.block_size(),
                 "geometry {}x{} blocks of {} for {}x{} (request {}), expected {}x{} of {}",
                 engine.cols(), engine.rows(), engine.block_size(), width, height, block_request,
                 model.cols(), model.rows(), model.block_size());
    check.expect(engine.width() == width && engine.height() == height,
                 "width/height not kept whole");

    std::vector<std::uint8_t> previous(length, 0);
    std::uint32_t pool_offset = 0;
    for (int f = 0; f < frame_count && !check.failed(); ++f) {
        // Exactly `length` bytes: a read past the end is caught by the sanitizer.
        const auto frame = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The first frame has no predecessor, so repeat and touched fall back to the pool;
            // flat stays flat.
            switch (f == 0 && kinds[f] != FrameKind::flat ? FrameKind::pool : kinds[f]) {
            case FrameKind::pool:
                frame[i] = pool.empty() ? static_cast<std::uint8_t>(i * 37u + params[f])
                                        : pool[(pool_offset + i) % pool.size()];
                break;
            case FrameKind::repeat:
                frame[i] = previous[i];
                break;
            case FrameKind::flat:
                frame[i] = params[f];
                break;
            case FrameKind::touched:
                // 131 and 97 share no factor, so exactly one byte in any 97 in a row is hit, and
                // inverting it is sure to change it.
                frame[i] = (i * 131u + params[f]) % 97u == 0
                               ? static_cast<std::uint8_t>(~previous[i])
                               : previous[i];
                break;
            }
        }
        // The extra 1 moves the start on even when the parameter is 0.
        pool_offset += params[f] + 1u;
        // The frame buffer is freed at the end of each pass, so the next repeat or touched frame
        // needs this copy.
        std::copy_n(frame.get(), length, previous.data());
        const std::uint8_t* luma = length == 0 && null_when_empty ? nullptr : frame.get();
        engine.process_frame(luma, length, stride);
        model.process(luma, length, stride);
    }
    if (check.failed())
        return check.failure();

    // Runs only once all frames are in, as smoothing a map needs the one after it.
    if (interlace == 3) {
        engine.apply_temporal_smoothing();
        model.smooth();
    }

    const std::uint32_t expected_maps = static_cast<std::uint32_t>(frame_count - 1);
    check.expect(engine.frames_seen() == static_cast<std::uint32_t>(frame_count),
                 "frames_seen {} after {} frames", engine.frames_seen(), frame_count);
    check.expect(engine.map_count() == expected_maps, "map_count {} after {} frames",
                 engine.map_count(), frame_count);
    const std::span<const float> maps = engine.maps();
    const std::vector<float>& expected = model.maps();
    check.expect(maps.size() == expected.size(), "{} map values, expected {}", maps.size(),
                 expected.size());
    // Stops at the first mismatch. With 64 blocks per map, index 70 is reported as map 1, block 6.
    for (std::size_t i = 0; i < std::min(maps.size(), expected.size()) && !check.failed(); ++i) {
        const std::size_t n = model.block_count();
        check.expect(same_float(maps[i], expected[i]),
                     "map {} block {}: {} but expected {} ({}x{} px, stride {}, length {}, B {}, "
                     "interlace {})",
                     i / n, i % n, maps[i], expected[i], width, height, stride, length,
                     model.block_size(), interlace);
    }
    check.expect(engine.blocks_computed() == model.computed() &&
                     engine.blocks_reused() == model.reused(),
                 "blocks computed/reused {}/{}, expected {}/{}", engine.blocks_computed(),
                 engine.blocks_reused(), model.computed(), model.reused());
    // The model's mean dates from before smoothing, so the engine's must too.
    check.expect(same_float(engine.prev_map_mean(), model.prev_map_mean()),
                 "prev_map_mean {}, expected {}", engine.prev_map_mean(), model.prev_map_mean());
    for (std::uint32_t m = 0; m < expected_maps; ++m) {
        check.expect(engine.map(m).size() == model.block_count(), "map({}) has {} values", m,
                     engine.map(m).size());
    }
    check.expect(engine.map(expected_maps).empty(), "map past the last one is not empty");

    const std::uint64_t all = model.computed() + model.reused();
    // One frame or an empty grid gives no blocks, and the guard avoids 0/0. Otherwise 30 reused
    // and 90 computed give 25. Both counts become floats before they are added, which fixes the
    // rounding the comparison expects.
    const float share =
        all == 0 ? 0.0f
                 : static_cast<float>(model.reused()) /
                       (static_cast<float>(model.computed()) + static_cast<float>(model.reused())) *
                       100.0f;
    check.expect(same_float(engine.reused_share(), share), "reused share {}, expected {}",
                 engine.reused_share(), share);
    return check.failure();
}

}  // namespace vantor::fuzz
