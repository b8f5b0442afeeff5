/*
 * Checks the estimate of the disk space that analysis maps need, from the byte count, through the
 * decision to warn, to a lookup on a real directory. The first two tests pass in plain numbers, so
 * they can expect exact results. The last one depends on the machine's disk, so it asks for either
 * a few bytes or an impossibly large amount.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/files/spill_space.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

TEST(SpillSpace, maps_take_four_bytes_per_block_for_every_frame_after_the_first)
{
    struct Case {
        std::uint64_t frames;
        std::uint64_t blocks;
        std::uint64_t bytes;
    };
    // The size is (frames - 1) * blocks * 4, so 108001 frames of 129600 blocks give 108000 *
    // 129600 * 4 = 55987200000. Zero frames must give 0, not wrap around to a huge map count.
    const Case cases[] = {
        {0, 32400, 0},
        {1, 32400, 0},
        {2, 32400, 129600},             // one 1080p map at 8x8 blocks
        {108001, 129600, 55987200000},  // an hour at 30 fps, 4x4 blocks
        {kMost, 129600, kMost},         // saturates instead of wrapping
        {3, kMost / 2, kMost},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spill_bytes_needed(c.frames, c.blocks), c.bytes) << c.frames << " x " << c.blocks;
}

TEST(SpillSpace, warns_only_when_the_maps_need_more_than_is_free)
{
    // A need equal to the free space still fits, so the comparison is strict.
    EXPECT_EQ(spill_space_warning(1000, 1000, "/tmp"), std::nullopt);
    EXPECT_EQ(spill_space_warning(0, 0, "/tmp"), std::nullopt);
    // Units are decimal: 55987200000 bytes round to 56.0 GB.
    EXPECT_EQ(spill_space_warning(55987200000, 20400000000, "/tmp"),
              "Warning: the analysis maps need about 56.0 GB in /tmp, which has 20.4 GB free; "
              "choose a directory with more room with --temp-dir");
    EXPECT_EQ(spill_space_warning(300000000, 120000000, "/scratch"),
              "Warning: the analysis maps need about 300 MB in /scratch, which has 120 MB free; "
              "choose a directory with more room with --temp-dir");
}

TEST(SpillSpace, reads_the_free_space_of_the_directory_it_is_given)
{
    const test::TempDir dir;
    const std::string path = dir.path().string();
    EXPECT_EQ(check_spill_space(path, 2, 1), std::nullopt);
    // The need saturates at kMost, more than a real disk has free.
    const auto warning = check_spill_space(path, kMost, 129600);
    ASSERT_TRUE(warning.has_value());
    EXPECT_NE(warning->find(" in " + path + ", which has "), std::string::npos) << *warning;
    // A directory the file system cannot describe is not looked at.
    EXPECT_EQ(check_spill_space(path + "/missing", kMost, 129600), std::nullopt);
}

}  // namespace
}  // namespace vantor::pipeline
