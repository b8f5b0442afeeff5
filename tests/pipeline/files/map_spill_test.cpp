/*
 * Maps are handed to a spill one at a time, written to a file in a given directory, and read back
 * after finish() through readers that each start at the first map. The tests compare what comes
 * back with the values kept in memory, both untouched and after smoothing over time. Write errors
 * are kept inside the spill: write_status() shows them while maps are still being taken, and
 * finish() returns them at the end. The last test provokes such an error by lowering the process's
 * file size limit for a while.
 */
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "dravel/analysis/interlaced_scan.hpp"
#include "pipeline/files/map_spill.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// The values repeat after 100003 entries, which divides none of the map sizes used here, so a map
// read from its neighbour's place doesn't compare equal. With 300007 blocks, map 1 starts at value
// 100001 * step while map 0 starts at 0.
std::vector<float> numbered_values(std::size_t count, float step)
{
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i % 100003) * step;
    return values;
}

// Gives null when the spill can't be made, because a function with a result can't stop the test
// itself; callers assert the pointer before using it.
std::unique_ptr<MapSpill> spill_in(const std::filesystem::path& dir)
{
    auto spill = MapSpill::create(dir.string());
    EXPECT_TRUE(spill.ok()) << spill.error().message();
    return spill.ok() ? std::move(spill).value() : nullptr;
}

// Opens a new reader per call and copies the maps out, since next() sets the same span anew for
// the following map.
std::vector<std::vector<float>> read_back(const MapSequence& maps)
{
    std::vector<std::vector<float>> out;
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map);)
        out.emplace_back(map.begin(), map.end());
    return out;
}

TEST(MapSpill, gives_back_every_map_in_order_through_any_number_of_readers)
{
    // Small maps (many per window), maps that straddle the 4 MiB write buffer
    // and maps larger than a window; the file itself never shows in the directory.
    for (const std::size_t blocks : {std::size_t{3}, std::size_t{300007}, std::size_t{1500001}}) {
        const test::TempDir dir;
        const auto spill = spill_in(dir.path());
        ASSERT_TRUE(spill);
        const std::vector<float> values = numbered_values(blocks * 7, 0.5f);
        // With 300007 blocks a map is 1200028 bytes: three fit into the 4194304-byte buffer and
        // the fourth crosses its end.
        for (std::size_t m = 0; m < 7; ++m)
            spill->take_map(std::span<const float>(values).subspan(m * blocks, blocks));
        ASSERT_TRUE(spill->finish().ok());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << blocks;
        EXPECT_EQ(spill->map_count(), 7u);
        EXPECT_EQ(spill->blocks_per_map(), blocks);
        // The second pass shows that reading uses nothing up: a new reader starts again at map 0.
        for (int pass = 0; pass < 2; ++pass) {
            const auto maps = read_back(*spill);
            ASSERT_EQ(maps.size(), 7u);
            for (std::size_t m = 0; m < 7; ++m) {
                EXPECT_TRUE(std::equal(maps[m].begin(), maps[m].end(), values.begin() + m * blocks))
                    << blocks << " map " << m;
            }
        }
        EXPECT_TRUE(spill->read_status().ok());
    }
}

TEST(MapSpill, empty_maps_are_counted_and_read_back_empty)
{
    const test::TempDir dir;
    const auto spill = spill_in(dir.path());
    ASSERT_TRUE(spill);
    // Maps without blocks add no bytes to the file, so the number to give back can come from the
    // count alone.
    for (int m = 0; m < 3; ++m)
        spill->take_map({});
    ASSERT_TRUE(spill->finish().ok());
    const auto maps = read_back(*spill);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_TRUE(maps[2].empty());
}

TEST(MapSpill, smooths_over_time_in_the_file_as_in_memory)
{
    const test::TempDir dir;
    const auto spill = spill_in(dir.path());
    ASSERT_TRUE(spill);
    constexpr std::size_t blocks = 1001;
    constexpr std::size_t count = 9;
    std::vector<float> values = numbered_values(blocks * count, 0.37f);
    for (std::size_t m = 0; m < count; ++m)
        spill->take_map(std::span<const float>(values).subspan(m * blocks, blocks));
    // Comes after the last map and before finish(), while the spill still holds the raw values.
    spill->smooth_over_time(count, blocks);
    ASSERT_TRUE(spill->finish().ok());

    // The reference result. It overwrites values in place, so it may run only after the spill has
    // been given the raw ones.
    dravel::smooth_maps_over_time(values, count, blocks);
    const auto maps = read_back(*spill);
    ASSERT_EQ(maps.size(), count);
    for (std::size_t m = 0; m < count; ++m) {
        // Compared without a tolerance: the way through the file must give the very same floats as
        // the one in memory.
        EXPECT_TRUE(std::equal(maps[m].begin(), maps[m].end(), values.begin() + m * blocks)) << m;
    }
}

TEST(MapSpill, a_directory_it_cannot_use_is_a_store_error)
{
    const test::TempDir dir;
    const auto spill = MapSpill::create((dir / "missing").string());
    ASSERT_FALSE(spill.ok());
    EXPECT_EQ(spill.error().message(), "Cannot store analysis maps");
    EXPECT_EQ(spill.error().causes(), std::vector<std::string>{"No such file or directory"});
}

// Lowers the file size limit for the current process, as a full disk would
// stop the file from growing, and puts everything back afterwards.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, because SIGXFSZ ends the process by
    // default; once ignored, a write beyond the limit fails with EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Lowers just the soft limit. The hard limit stays as saved, so an unprivileged process
        // may raise the soft one again in the destructor.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the steps in reverse: the limit goes back up before the old handler returns, so the
    // default action can't meet the lowered limit.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the limit and the handler a second time, possibly over a later change.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST(MapSpill, a_file_that_cannot_grow_is_a_store_error_with_the_system_text)
{
    const test::TempDir dir;
    const auto spill = spill_in(dir.path());
    ASSERT_TRUE(spill);
    const std::vector<float> map = numbered_values(1 << 20, 1.0f);  // 4 MiB per map
    {
        // The first 4 MiB map fits below 6 MiB and the second would end at 8 MiB. The loop allows
        // four maps because buffering may delay the failing write.
        const FileSizeLimit limit(std::size_t{6} << 20);
        for (int m = 0; m < 4 && spill->write_status().ok(); ++m)
            spill->take_map(map);
        EXPECT_FALSE(spill->write_status().ok());
        spill->take_map(map);  // after a failure maps are only counted
    }
    // The limit is back to normal here, so the error finish() returns is the one kept from the
    // earlier write.
    const Status finished = spill->finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().message(), "Cannot store analysis maps");
    EXPECT_EQ(finished.error().causes(), std::vector<std::string>{"File too large"});
}

}  // namespace
}  // namespace vantor::pipeline
