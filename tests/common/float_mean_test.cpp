#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/float_mean.hpp"

namespace vantor {
namespace {

// d values as a run produces them: mostly moderate, some zeros, some near the
// largest d (64 * 255^2), a few tiny fractions from the interlaced scan's
// blending.
std::vector<float> run_like_values(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> moderate(0.0f, 200000.0f);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        switch (random() % 8) {
        case 0:
            values[i] = 0.0f;
            break;
        case 1:
            values[i] = 4161600.0f - static_cast<float>(random() % 1000);
            break;
        case 2:
            values[i] = std::ldexp(static_cast<float>(random() % 4096), -20);
            break;
        default:
            values[i] = moderate(random);
            break;
        }
    }
    return values;
}

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Every split of the terms into consecutive parts, each summed on its own and
// added in order, gives the bits of the terms added one stretch after another.
TEST(PreciseSumPart, parts_added_in_order_give_the_bits_of_one_sum)
{
    constexpr std::uint64_t w = PreciseSum::kFoldTerms;
    const std::vector<float> values = run_like_values(5 * w + 12345, 7);
    PreciseSum whole;
    whole.add(values);

    struct Split {
        const char* what;
        std::vector<std::uint64_t> cuts;  // where each part after the first starts
    };
    const Split splits[] = {
        {"one part", {}},
        {"cut on fold boundaries", {w, 3 * w}},
        {"cut inside groups", {1, w - 1, w + 1, 2 * w + 3, 4 * w + 17}},
        {"a part inside one group", {w + 10, w + 20}},
        {"many small parts", {3, 7, 100, 1000, 70000, 70001, 70002, 200000}},
        {"empty parts", {5, 5, w, w}},
    };
    for (const Split& split : splits) {
        PreciseSum merged;
        std::uint64_t start = 0;
        std::vector<std::uint64_t> ends = split.cuts;
        ends.push_back(values.size());
        for (const std::uint64_t end : ends) {
            PreciseSumPartBuilder builder(start);
            // Handed in uneven pieces, as maps of any size would be.
            for (std::uint64_t at = start; at < end;) {
                const std::uint64_t piece = std::min<std::uint64_t>(end - at, 1 + at % 5000);
                builder.add(std::span<const float>(values).subspan(at, piece));
                at += piece;
            }
            const PreciseSumPart part = std::move(builder).finish();
            EXPECT_EQ(part.count, end - start) << split.what;
            EXPECT_LT(part.head.size(), w) << split.what;
            EXPECT_LT(part.tail.size(), w) << split.what;
            ASSERT_TRUE(merged.add(part)) << split.what;
            start = end;
        }
        EXPECT_EQ(merged.count(), whole.count()) << split.what;
        EXPECT_EQ(bits(merged.total()), bits(whole.total())) << split.what;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(merged.mean()),
                  std::bit_cast<std::uint32_t>(whole.mean()))
            << split.what;
    }
}

TEST(PreciseSumPart, a_part_joins_only_the_sum_that_ends_where_it_starts)
{
    const std::vector<float> values = run_like_values(1000, 3);
    PreciseSumPartBuilder builder(500);
    builder.add(std::span<const float>(values).subspan(500));
    const PreciseSumPart part = std::move(builder).finish();

    PreciseSum sum;
    sum.add(std::span<const float>(values).first(499));
    EXPECT_FALSE(sum.add(part));
    EXPECT_EQ(sum.count(), 499u);
    sum.add(std::span<const float>(values).subspan(499, 1));
    EXPECT_TRUE(sum.add(part));
    PreciseSum whole;
    whole.add(values);
    EXPECT_EQ(bits(sum.total()), bits(whole.total()));
}

TEST(PreciseSumPart, groups_are_folded_exactly_as_the_sum_folds_them)
{
    // A group of 2^16 terms where the order of additions matters: large terms
    // in some lanes, small ones in others.
    std::vector<float> window(PreciseSum::kFoldTerms);
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = i % 4 == 0 ? 16777215.0f : std::ldexp(1.0f, -30) * static_cast<float>(i % 7);
    PreciseSum sum;
    sum.add(window);
    EXPECT_EQ(bits(sum.total()), bits(PreciseSum::window_sum(window)));
}

TEST(PreciseSum, a_sum_carried_as_its_state_goes_on_with_the_same_bits)
{
    const std::vector<float> values = run_like_values(3 * PreciseSum::kFoldTerms + 77, 11);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                            std::size_t{100003}}) {
        PreciseSum first;
        first.add(std::span<const float>(values).first(cut));
        PreciseSum carried(first.state());
        carried.add(std::span<const float>(values).subspan(cut));
        PreciseSum whole;
        whole.add(values);
        EXPECT_EQ(carried.count(), whole.count()) << cut;
        EXPECT_EQ(bits(carried.total()), bits(whole.total())) << cut;
    }
}

TEST(PreciseSum, integer_terms_sum_exactly_across_many_groups)
{
    // Odd integers up to 2^24 - 1 over 40 groups: the exact sum (below 2^53)
    // comes from integer arithmetic, and parts cut anywhere give it too.
    const std::size_t n = 40 * PreciseSum::kFoldTerms + 9;
    std::vector<float> values(n);
    std::uint64_t exact = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t v = 16777215 - 2 * (i % 4096);
        values[i] = static_cast<float>(v);
        exact += v;
    }
    PreciseSum merged;
    for (std::size_t start = 0; start < n;) {
        const std::size_t end = std::min(n, start + 123457);
        PreciseSumPartBuilder builder(start);
        builder.add(std::span<const float>(values).subspan(start, end - start));
        ASSERT_TRUE(merged.add(std::move(builder).finish()));
        start = end;
    }
    EXPECT_EQ(merged.total(), static_cast<double>(exact));
}

}  // namespace
}  // namespace vantor
