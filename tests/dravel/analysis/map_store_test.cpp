/*
 * Drives the float store through growth, moves, an empty append and an impossible count, and
 * checks size and contents after each. The first test keeps a plain vector beside the store as the
 * reference. Values go in through the pointer that append returns and are read back through
 * values(), so both views of the storage must agree.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/analysis/map_store.hpp"

namespace vantor::dravel {
namespace {

TEST(MapStore, keeps_every_appended_value_through_growth_and_page_population)
{
    // Chunks of uneven sizes, up to several pages each, so the store grows
    // many times, moves between allocation kinds, and populates partial pages.
    MapStore store;
    std::vector<float> expected;
    std::mt19937 rng(17);
    std::uniform_int_distribution<std::size_t> chunk(0, 5000);
    for (int n = 0; n < 600; ++n) {
        // Every fiftieth chunk is 300000 values, the rest 0 to 5000, so the total stays below 6.6
        // million.
        const std::size_t count = n % 50 == 0 ? 300000 : chunk(rng);
        float* out = store.append(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Index 0 gives 0.25 and index 3 gives 1.75. Each result stays below 2^22, where
            // floats are at most 0.25 apart, so no two positions share a value and a shifted or
            // lost block shows up.
            const float value = static_cast<float>(expected.size()) * 0.5f + 0.25f;
            out[i] = value;
            expected.push_back(value);
        }
        ASSERT_EQ(store.size(), expected.size());
    }
    const std::span<const float> values = std::as_const(store).values();
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(values[i], expected[i]) << "value " << i;
}

TEST(MapStore, moving_hands_over_the_values_and_leaves_an_empty_store_that_can_grow_again)
{
    MapStore source;
    float* first = source.append(70000);
    for (std::size_t i = 0; i < 70000; ++i)
        first[i] = static_cast<float>(i);

    MapStore target(std::move(source));
    MapStore assigned;
    // Gives the assignment existing contents to replace: the final size must be 70000, not 70003.
    assigned.append(3);
    assigned = std::move(target);
    for (MapStore* emptied : {&source, &target}) {
        EXPECT_EQ(emptied->size(), 0u);
        EXPECT_TRUE(emptied->values().empty());
        // Growing again must map fresh memory, not write through a stale length.
        float* again = emptied->append(600000);
        again[599999] = 1.5f;
        EXPECT_EQ(emptied->values()[599999], 1.5f);
    }
    ASSERT_EQ(assigned.size(), 70000u);
    for (std::size_t i = 0; i < 70000; ++i)
        ASSERT_EQ(assigned.values()[i], static_cast<float>(i)) << "value " << i;
}

TEST(MapStore, appending_nothing_to_an_empty_store_gives_an_empty_span)
{
    MapStore store;
    store.append(0);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(store.values().empty());
}

TEST(MapStore, a_count_beyond_addressable_memory_throws_bad_alloc)
{
    MapStore store;
    store.append(10);
    // Adding this count to the 10 values held wraps around to 4, so a check on the plain sum would
    // accept it. The failed append must also leave the size at 10.
    EXPECT_THROW(store.append(std::numeric_limits<std::size_t>::max() - 5), std::bad_alloc);
    EXPECT_EQ(store.size(), 10u);
}

}  // namespace
}  // namespace vantor::dravel
