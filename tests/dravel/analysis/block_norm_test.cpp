/*
 * Holds the block norm kernels to block_norm_reference, bit for bit, and holds the reference
 * itself to values worked out by hand. Blocks are built by pattern(), laid side by side in two
 * frames by run_row(), and passed to a kernel, whose output row is then compared column by column.
 * The kernel comparisons cover random blocks, extreme blocks and partial column selections, for
 * block sizes 4 and 8. Further tests use algebra alone, such as a block commuting with its own
 * multiples, and so need no reference value.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/analysis/block_norm.hpp"

namespace vantor::dravel {
namespace {

using Block = std::vector<std::uint8_t>;  // B x B, row-major

// The reference takes matrices of doubles, so the bytes are widened first, which is exact for 0 to
// 255.
float reference(const Block& p, const Block& c, int block_px)
{
    const std::vector<double> pd(p.begin(), p.end());
    const std::vector<double> cd(c.begin(), c.end());
    return block_norm_reference(pd.data(), cd.data(), block_px);
}

// Calls value(i, j) once per pixel in row-major order, so a callback that draws random numbers
// fills the block in a fixed order. The result is cut to a byte: 256 would become 0, so callbacks
// must stay within 0 to 255.
Block pattern(int block_px, const std::function<int(int, int)>& value)
{
    Block b(static_cast<std::size_t>(block_px * block_px));
    for (int i = 0; i < block_px; ++i)
        for (int j = 0; j < block_px; ++j)
            b[static_cast<std::size_t>(i * block_px + j)] = static_cast<std::uint8_t>(value(i, j));
    return b;
}

struct NamedBlock {
    std::string name;
    Block block;
};

// Blocks that push the intermediate sums to their limits: full-scale values,
// isolated pixels, alternation and triangles.
std::vector<NamedBlock> extreme_blocks(int b)
{
    // The two triangles split the full block between them, the diagonal going to the upper one.
    // The ramp runs from 0 to exactly 255: for b = 4 it climbs in steps of 17, for b = 8 the
    // division by 63 rounds down. It needs b of at least 2, or it would divide by zero.
    return {
        {"zero", pattern(b, [](int, int) { return 0; })},
        {"full", pattern(b, [](int, int) { return 255; })},
        {"hot top-left", pattern(b, [](int i, int j) { return i == 0 && j == 0 ? 255 : 0; })},
        {"hot bottom-right",
         pattern(b, [b](int i, int j) { return i == b - 1 && j == b - 1 ? 255 : 0; })},
        {"checker", pattern(b, [](int i, int j) { return (i + j) % 2 == 0 ? 255 : 0; })},
        {"inverse checker", pattern(b, [](int i, int j) { return (i + j) % 2 == 1 ? 255 : 0; })},
        {"first row", pattern(b, [](int i, int) { return i == 0 ? 255 : 0; })},
        {"first column", pattern(b, [](int, int j) { return j == 0 ? 255 : 0; })},
        {"upper triangle", pattern(b, [](int i, int j) { return j >= i ? 255 : 0; })},
        {"lower triangle", pattern(b, [](int i, int j) { return j < i ? 255 : 0; })},
        {"ramp", pattern(b, [b](int i, int j) { return (i * b + j) * 255 / (b * b - 1); })},
    };
}

// Places the blocks side by side in one block row of a frame whose stride is
// `slack_px` wider than the row, runs `kernel` over the given columns and
// returns the output row; columns the kernel must not touch keep the sentinel -1.
std::vector<float> run_row(BlockRowKernel kernel, int block_px, const std::vector<Block>& prev,
                           const std::vector<Block>& cur, std::uint32_t first, std::uint32_t step,
                           std::uint32_t count, std::size_t slack_px = 3)
{
    // prev sets the number of columns, so cur must hold at least as many blocks, each of block_px
    // * block_px bytes.
    const std::size_t cols = prev.size();
    // Five blocks of 4 pixels with a slack of 3 give a stride of 23.
    const std::size_t stride = cols * static_cast<std::size_t>(block_px) + slack_px;
    // Block pixels are all overwritten below, so the fills 77 and 99 survive just in the slack.
    // They differ and are not zero, so slack pixels that leak into a norm are likely to change it.
    // The buffers end with the last row's slack, and with no slack they end at the last pixel of
    // the last block.
    std::vector<std::uint8_t> prev_px(stride * static_cast<std::size_t>(block_px), 77);
    std::vector<std::uint8_t> cur_px(prev_px.size(), 99);
    for (std::size_t col = 0; col < cols; ++col) {
        for (int i = 0; i < block_px; ++i) {
            for (int j = 0; j < block_px; ++j) {
                // With a stride of 23 and B = 4, pixel (1, 3) of block 2 lands at 23 + 8 + 3 = 34.
                const std::size_t at = static_cast<std::size_t>(i) * stride +
                                       col * static_cast<std::size_t>(block_px) +
                                       static_cast<std::size_t>(j);
                prev_px[at] = prev[col][static_cast<std::size_t>(i * block_px + j)];
                cur_px[at] = cur[col][static_cast<std::size_t>(i * block_px + j)];
            }
        }
    }
    // A norm is never negative, so -1 cannot be mistaken for a result.
    std::vector<float> out(cols, -1.0f);
    // Results are stored by column number, not packed: first 1, step 2, count 3 fills out[1],
    // out[3] and out[5].
    kernel(prev_px.data(), cur_px.data(), stride, first, step, count, out.data());
    return out;
}

TEST(BlockNormKernels, every_kernel_matches_the_reference_bit_for_bit_on_random_blocks)
{
    constexpr std::uint32_t seed = 20240611;
    for (const BlockNormKernel& kernel : available_block_norm_kernels()) {
        for (int block_px : {4, 8}) {
            // Seeded anew for each kernel and size, so all kernels meet the same blocks and a
            // failure can be repeated from the seed and row in its message.
            std::mt19937 rng(seed);
            std::uniform_int_distribution<int> any(0, 255);
            std::uniform_int_distribution<int> dark(0, 3);
            std::uniform_int_distribution<int> coin(0, 1);
            for (int row = 0; row < 2000; ++row) {
                // Uniform noise, near-black noise and pure 0/255 noise.
                const int kind = row % 3;
                // Near-black blocks make small sums in which an error of one unit weighs most,
                // while 0/255 blocks drive the products to full scale.
                auto pixel = [&] {
                    return kind == 0 ? any(rng) : kind == 1 ? dark(rng) : 255 * coin(rng);
                };
                // Five blocks, so a kernel that takes two or four at a time must also deal with a
                // single one left over.
                std::vector<Block> prev(5);
                std::vector<Block> cur(5);
                for (std::size_t col = 0; col < prev.size(); ++col) {
                    prev[col] = pattern(block_px, [&](int, int) { return pixel(); });
                    cur[col] = pattern(block_px, [&](int, int) { return pixel(); });
                }
                const std::vector<float> out =
                    run_row(kernel.for_block_size(static_cast<std::uint16_t>(block_px)), block_px,
                            prev, cur, 0, 1, 5);
                for (std::size_t col = 0; col < prev.size(); ++col) {
                    // ASSERT stops at the first mismatch; a broken kernel could otherwise report
                    // up to 10000 blocks for each size.
                    ASSERT_EQ(out[col], reference(prev[col], cur[col], block_px))
                        << "kernel " << kernel.name << ", seed " << seed << ", B " << block_px
                        << ", row " << row << ", block " << col;
                }
            }
        }
    }
}

// Eleven blocks give 121 ordered pairs, so each pair is tried in both orders and each block
// against itself.
TEST(BlockNormKernels, every_kernel_matches_the_reference_on_every_pair_of_extreme_blocks)
{
    for (const BlockNormKernel& kernel : available_block_norm_kernels()) {
        for (int block_px : {4, 8}) {
            const auto blocks = extreme_blocks(block_px);
            for (const NamedBlock& p : blocks) {
                for (const NamedBlock& c : blocks) {
                    const float expected = reference(p.block, c.block, block_px);
                    const std::vector<float> out =
                        run_row(kernel.for_block_size(static_cast<std::uint16_t>(block_px)),
                                block_px, {p.block}, {c.block}, 0, 1, 1);
                    EXPECT_EQ(out[0], expected) << "kernel " << kernel.name << ", B " << block_px
                                                << ", P " << p.name << ", C " << c.name;
                }
            }
        }
    }
}

// The columns first, first + step, first + 2 * step and so on, count of them: {2, 3, 2} selects
// columns 2 and 5.
struct Selection {
    std::uint32_t first, step, count;
};

// Runs every kernel at both block sizes over `blocks` random block pairs laid
// out with `slack_px` bytes after each row, once per selection: selected
// columns must equal the reference, all others keep the sentinel.
void expect_selections_computed_exactly(std::size_t blocks, std::size_t slack_px,
                                        std::span<const Selection> selections, unsigned seed)
{
    // Seeded once for the whole run, so the blocks differ from one kernel and size to the next,
    // but all selections of one round share theirs.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 255);
    for (const BlockNormKernel& kernel : available_block_norm_kernels()) {
        for (int block_px : {4, 8}) {
            std::vector<Block> prev(blocks);
            std::vector<Block> cur(blocks);
            for (std::size_t col = 0; col < blocks; ++col) {
                prev[col] = pattern(block_px, [&](int, int) { return any(rng); });
                cur[col] = pattern(block_px, [&](int, int) { return any(rng); });
            }
            for (const Selection& s : selections) {
                const std::vector<float> out =
                    run_row(kernel.for_block_size(static_cast<std::uint16_t>(block_px)), block_px,
                            prev, cur, s.first, s.step, s.count, slack_px);
                for (std::uint32_t col = 0; col < blocks; ++col) {
                    // The first test must come first: the columns are unsigned, and col - s.first
                    // would wrap to a huge number for a column before the start. For {2, 3, 2},
                    // column 5 gives remainder 0 and quotient 1, below 2, and is selected; column
                    // 6 leaves remainder 1 and must keep the sentinel.
                    const bool selected = col >= s.first && (col - s.first) % s.step == 0 &&
                                          (col - s.first) / s.step < s.count;
                    const float expected =
                        selected ? reference(prev[col], cur[col], block_px) : -1.0f;
                    EXPECT_EQ(out[col], expected)
                        << "kernel " << kernel.name << ", B " << block_px << ", slack " << slack_px
                        << ", first " << s.first << ", step " << s.step << ", count " << s.count
                        << ", column " << col;
                }
            }
        }
    }
}

// {0, 2, 4} and {1, 2, 3} together cover all seven columns once. {0, 1, 0} selects nothing, so the
// whole row must stay at -1.
TEST(BlockNormKernels, row_kernels_write_exactly_the_requested_columns)
{
    // Odd and even counts, both checkerboard phases, a single block at the end.
    const Selection selections[] = {{0, 1, 7}, {0, 1, 6}, {0, 2, 4}, {1, 2, 3},
                                    {6, 1, 1}, {2, 3, 2}, {0, 1, 0}};
    expect_selections_computed_exactly(7, 3, selections, 7);
}

TEST(BlockNormKernels, selections_ending_at_the_last_byte_of_the_frame_read_nothing_beyond_it)
{
    // No slack after the last block of the last row, so under ASan any wide
    // load that runs past the selected blocks is reported; tails of one to
    // three blocks and both column steps end on the final block.
    const Selection selections[] = {{0, 1, 9}, {8, 1, 1}, {7, 1, 2}, {6, 1, 3},
                                    {0, 2, 5}, {4, 2, 3}, {2, 3, 3}};
    // Each selection has first + (count - 1) * step = 8, the last of nine blocks: {2, 3, 3} takes
    // 2, 5 and 8. run_row() sizes its buffers exactly, so that block's last pixel is the last
    // byte.
    expect_selections_computed_exactly(9, 0, selections, 31);
}

TEST(BlockNormReference, worked_values)
{
    // P = E_01, C = E_10: the commutator is diag(1, -1, 0, 0).
    const Block single_p = pattern(4, [](int i, int j) { return i == 0 && j == 1 ? 1 : 0; });
    // E_01 * E_10 is E_00 and E_10 * E_01 is E_11. Their difference has the entries 1 and -1, and
    // the root of the summed squares is sqrt(2).
    const Block single_c = pattern(4, [](int i, int j) { return i == 1 && j == 0 ? 1 : 0; });
    // Flat 100 against the ramp 10 * (i + j): entries 4000 * (j - i), squares summing to 4000^2
    // * 40.
    const Block flat = pattern(4, [](int, int) { return 100; });
    // Entry (i, j) of flat * ramp is 100 times the sum of ramp column j, which is 6000 + 4000 * j;
    // the other product gives 6000 + 4000 * i. Over the 4 x 4 block, (j - i)^2 sums to 2 * (3 * 1
    // + 2 * 4 + 1 * 9) = 40.
    const Block ramp = pattern(4, [](int i, int j) { return 10 * (i + j); });

    struct Case {
        const char* name;
        const Block& p;
        const Block& c;
        float expected;
    };
    // Swapping the two blocks flips the sign of the commutator, which the squares remove, so the
    // last two cases expect the same value.
    const Case cases[] = {
        {"single entries", single_p, single_c, static_cast<float>(std::sqrt(2.0))},
        {"flat against ramp", flat, ramp, static_cast<float>(4000.0 * std::sqrt(40.0))},
        {"ramp against flat", ramp, flat, static_cast<float>(4000.0 * std::sqrt(40.0))},
    };
    const BlockNormKernel& active = active_block_norm_kernel();
    for (const Case& c : cases) {
        // The reference is held to the closed form here, which gives the comparisons against it in
        // the other tests their footing.
        EXPECT_EQ(reference(c.p, c.c, 4), c.expected) << c.name;
        EXPECT_EQ(run_row(active.row4, 4, {c.p}, {c.c}, 0, 1, 1)[0], c.expected) << c.name;
    }
}

TEST(BlockNormReference, block_sizes_without_a_matrix_form_give_nan)
{
    // 64 entries are enough for B = 8. B = 9 would need 81, so the size has to be refused before
    // the entries are read. B = 1 is valid and gives 0, because plain numbers always commute.
    const double zeros[64] = {};
    EXPECT_TRUE(std::isnan(block_norm_reference(zeros, zeros, 0)));
    EXPECT_TRUE(std::isnan(block_norm_reference(zeros, zeros, 9)));
    EXPECT_EQ(block_norm_reference(zeros, zeros, 1), 0.0f);
}

TEST(BlockNormKernels, structural_properties_hold_on_random_blocks)
{
    // Zero for identical blocks, for a block scaled by 2 or 3 (no clipping) and
    // when either block is black; swapping P and C never changes d; and two
    // unrelated blocks do not commute.
    constexpr std::uint32_t seed = 99;
    std::mt19937 rng(seed);
    // At most 85, so that tripling gives at most 255. From 86 on, 3 * 86 = 258 would be cut to 2
    // in pattern(), and the block would no longer be a multiple of p.
    std::uniform_int_distribution<int> low(0, 85);
    for (int block_px : {4, 8}) {
        const BlockRowKernel kernel =
            active_block_norm_kernel().for_block_size(static_cast<std::uint16_t>(block_px));
        const Block black = pattern(block_px, [](int, int) { return 0; });
        for (int trial = 0; trial < 200; ++trial) {
            const Block p = pattern(block_px, [&](int, int) { return low(rng); });
            const Block q = pattern(block_px, [&](int, int) { return low(rng); });
            const Block doubled = pattern(block_px, [&](int i, int j) {
                return 2 * p[static_cast<std::size_t>(i * block_px + j)];
            });
            const Block tripled = pattern(block_px, [&](int i, int j) {
                return 3 * p[static_cast<std::size_t>(i * block_px + j)];
            });
            const auto d = [&](const Block& a, const Block& b) {
                return run_row(kernel, block_px, {a}, {b}, 0, 1, 1)[0];
            };
            const std::string where = fmt::format("seed {}, B {}, trial {}", seed, block_px, trial);
            // A matrix commutes with itself and its multiples: p * 2p and 2p * p are both 2 * p^2.
            // The result must be exactly 0, with no rounding residue.
            EXPECT_EQ(d(p, p), 0.0f) << where;
            EXPECT_EQ(d(p, doubled), 0.0f) << where;
            EXPECT_EQ(d(tripled, p), 0.0f) << where;
            EXPECT_EQ(d(p, black), 0.0f) << where;
            EXPECT_EQ(d(black, q), 0.0f) << where;
            // The commutators of (p, q) and (q, p) differ in sign alone, so even the float results
            // must be equal.
            EXPECT_EQ(d(p, q), d(q, p)) << where;
            // Not a law, since two random blocks could happen to commute; the fixed seed keeps the
            // drawn blocks the same from run to run.
            EXPECT_GT(d(p, q), 0.0f) << where;
        }
    }
}

}  // namespace
}  // namespace vantor::dravel
