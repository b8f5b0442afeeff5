// The maps' bytes on disk: what the appender writes, a window reads back whole
// maps of, and a file shorter than its maps is a read failure.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipeline/files/map_file_io.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// Value i of map n is n + i / 1024, so the first value alone tells the map's number, and the last
// tells both the number and that the map was read to its end. In a map of 262147 blocks, the last
// value of map 2 is 2 + 262146 / 1024, about 258.002, which a float holds exactly.
std::vector<float> map_numbered(std::size_t blocks, int number)
{
    std::vector<float> map(blocks);
    for (std::size_t i = 0; i < blocks; ++i)
        map[i] = static_cast<float>(number) + static_cast<float>(i) / 1024.0f;
    return map;
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT can't return from a function with a
// result; the descriptor is handed back even after a failed open. The mode 0600 matters just for
// calls that pass O_CREAT.
FileDescriptor open_file(const std::string& path, int flags)
{
    SystemStatus opened;
    FileDescriptor file = FileDescriptor::open(path, flags, opened, 0600);
    EXPECT_TRUE(opened.ok());
    return file;
}

TEST(MapFileIo, appended_maps_read_back_through_windows_from_any_map_on)
{
    const test::TempDir dir;
    const std::string path = (dir / "maps").string();
    // A map of more than a quarter of the buffer: three maps per window at most.
    const std::size_t blocks = (std::size_t{1} << 18) + 3;
    {
        const FileDescriptor file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        MapFileAppender appender(file);
        for (int m = 0; m < 7; ++m)
            appender.append(map_numbered(blocks, m));
        // An empty map must be accepted without turning the status into an error.
        appender.append({});
        // The status is asked after the flush, since bytes still in the buffer haven't met the
        // file system yet.
        appender.flush();
        EXPECT_TRUE(appender.status().ok());
    }
    const FileDescriptor file = open_file(path, O_RDONLY);
    MapWindow window(blocks);
    std::span<const float> map;
    // A new window holds no map until its first fill.
    EXPECT_FALSE(window.next(map));
    std::vector<int> seen;
    // A fill may take fewer maps than asked for, so the loop steps by what the window really
    // holds. If the first fill takes maps 2 to 4, the next one starts at 5 and asks for two.
    for (std::uint64_t first = 2; first < 7;) {
        ASSERT_TRUE(window.fill(file, first, 7 - first).ok());
        // Has to stop the test: with no map in the window, first would stay the same and the loop
        // would run forever.
        ASSERT_GE(window.maps(), 1u);
        EXPECT_EQ(window.bytes().size(), window.maps() * blocks * sizeof(float));
        for (std::uint64_t i = 0; i < window.maps(); ++i) {
            ASSERT_TRUE(window.next(map));
            ASSERT_EQ(map.size(), blocks);
            // Comparing the last value catches a window whose maps are shifted or cut, which the
            // first value alone could miss.
            EXPECT_EQ(map[blocks - 1],
                      map_numbered(blocks, static_cast<int>(first + i))[blocks - 1]);
            seen.push_back(static_cast<int>(map[0]));
        }
        EXPECT_FALSE(window.next(map));
        first += window.maps();
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST(MapFileIo, a_file_shorter_than_its_maps_is_a_read_failure)
{
    const test::TempDir dir;
    const std::string path = (dir / "maps").string();
    const std::size_t blocks = 100;
    {
        const FileDescriptor file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        MapFileAppender appender(file);
        appender.append(map_numbered(blocks, 0));
        appender.append(map_numbered(blocks, 1));
        appender.flush();
        ASSERT_TRUE(appender.status().ok());
        // Leaves 408 of the 800 bytes: the whole first map of 400 bytes and two floats of the
        // second.
        ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(blocks * sizeof(float) + 8)), 0);
    }
    const FileDescriptor file = open_file(path, O_RDONLY);
    MapWindow window(blocks);
    const SystemStatus read = window.fill(file, 0, 2);
    // Reaching the end of a file isn't an error to the system, which sets no errno for it, so a
    // short file has to be given an error number of its own.
    EXPECT_EQ(read.errno_value(), EIO);
    std::span<const float> map;
    // After a failed fill the window gives out nothing, not even the first map, which is whole on
    // disk.
    EXPECT_FALSE(window.next(map));
    const Status reported = read.reported_as(kReadMapsMessage);
    ASSERT_FALSE(reported.ok());
    EXPECT_EQ(reported.error().message(), "Cannot read analysis maps");
}

TEST(MapFileIo, a_failed_write_is_kept_and_nothing_is_written_after_it)
{
    SystemStatus opened;
    // On Linux this device opens like a file but refuses writes with ENOSPC, so a full disk can be
    // tested without filling one.
    const FileDescriptor full = FileDescriptor::open("/dev/full", O_WRONLY, opened);
    if (!opened.ok())
        GTEST_SKIP() << "no /dev/full";
    MapFileAppender appender(full);
    appender.append(map_numbered(10, 0));
    // Ten floats are 40 bytes and stay in the buffer, so the error can't show before the flush.
    EXPECT_FALSE(appender.failed());
    appender.flush();
    ASSERT_TRUE(appender.failed());
    const Status status = appender.status();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Cannot store analysis maps");
    EXPECT_EQ(status.error().causes(), std::vector<std::string>{"No space left on device"});
}

}  // namespace
}  // namespace vantor::pipeline
