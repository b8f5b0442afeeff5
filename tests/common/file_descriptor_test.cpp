// The owner of a file descriptor: reads and writes that move everything or
// say why not, a close that reports, and ownership that moves.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_descriptor.hpp"
#include "support/temp_dir.hpp"

namespace vantor {
namespace {

// Byte i holds (7 + i) mod 256: the counter wraps, so index 249 holds 0. Neighbouring bytes always
// differ, so a lost, repeated or shifted byte shows up in a comparison.
std::vector<std::uint8_t> counting_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    return bytes;
}

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one to
// return. If pipe() fails, both ends are built from -1.
Pipe make_pipe()
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(fds), 0);
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Asks the kernel about the number itself, whatever a FileDescriptor believes: fcntl fails once
// the number is closed. Numbers are reused, so ask before anything else is opened, or a new file
// under the old number would answer true.
bool is_open_in_process(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, writes_all_and_reads_back_at_any_offset)
{
    const test::TempDir dir;
    const std::string path = (dir / "f").string();
    const std::vector<std::uint8_t> bytes = counting_bytes(300000);
    SystemStatus opened;
    FileDescriptor file = FileDescriptor::open(path, O_RDWR | O_CREAT | O_TRUNC, opened, 0600);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(file.write_all(bytes).ok());
    // Overwrite a stretch in place.
    const std::vector<std::uint8_t> patch = {1, 2, 3};
    // The bytes at 1000 to 1002 were 239, 240 and 241, so the patch 1, 2, 3 really changes them.
    ASSERT_TRUE(file.write_all_at(patch, 1000).ok());

    std::vector<std::uint8_t> expected = bytes;
    std::copy(patch.begin(), patch.end(), expected.begin() + 1000);
    std::vector<std::uint8_t> middle(5000);
    // Starts two bytes before the patch, so middle[2] to middle[4] hold it and both of its edges
    // are compared with untouched bytes.
    ASSERT_TRUE(file.read_all_at(middle, 998).ok());
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), expected.begin() + 998));
    EXPECT_TRUE(file.close().ok());

    // A fresh descriptor starts at offset 0, while the first one had moved to the end of its
    // writes. Comparing the whole file also shows that the patch left the length alone.
    const FileDescriptor again = FileDescriptor::open(path, O_RDONLY, opened);
    ASSERT_TRUE(opened.ok());
    std::vector<std::uint8_t> whole;
    ASSERT_TRUE(again.read_to_end(whole).ok());
    EXPECT_EQ(whole, expected);
}

TEST(FileDescriptor, a_read_that_meets_the_end_early_fails_and_read_to_end_stops_at_its_limit)
{
    const test::TempDir dir;
    const std::string path = (dir / "f").string();
    test::write_file(path, "0123456789");
    SystemStatus opened;
    const FileDescriptor file = FileDescriptor::open(path, O_RDONLY, opened);
    ASSERT_TRUE(opened.ok());

    std::vector<std::uint8_t> past_end(4);
    // The file has 10 bytes, so a read of 4 at offset 8 finds 2 and then the end. The system
    // reports no error for that, and EIO stands for it.
    const SystemStatus short_read = file.read_all_at(past_end, 8);
    EXPECT_EQ(short_read.errno_value(), EIO);
    const Status reported = short_read.reported_as("Cannot read: f");
    ASSERT_FALSE(reported.ok());
    EXPECT_EQ(reported.error().message(), "Cannot read: f");
    EXPECT_EQ(reported.error().causes(), std::vector<std::string>{Error::system_text(EIO)});

    // read_to_end appends: the '>' already there stays, and the limit of 4 counts the bytes added,
    // not the size of the vector.
    std::vector<std::uint8_t> head = {'>'};
    ASSERT_TRUE(file.read_to_end(head, 4).ok());
    EXPECT_EQ(std::string(head.begin(), head.end()), ">0123");
    // Goes on at offset 4, where the limited read stopped; the read at offset 8 before it did not
    // move the position. Six bytes are left, and ending below the limit of 100 is no failure.
    std::vector<std::uint8_t> rest;
    ASSERT_TRUE(file.read_to_end(rest, 100).ok());
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "456789");
}

TEST(FileDescriptor, failures_carry_the_system_reason)
{
    SystemStatus opened;
    const FileDescriptor missing = FileDescriptor::open("/nonexistent/dir/f", O_RDONLY, opened);
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(opened.errno_value(), ENOENT);

    // /dev/full takes no byte: a write that cannot move everything says so.
    const FileDescriptor full = FileDescriptor::open("/dev/full", O_WRONLY, opened);
    if (!opened.ok())
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(full.write_all(counting_bytes(10)).errno_value(), ENOSPC);
    // With no byte to move, even a full device gives success.
    EXPECT_TRUE(full.write_all({}).ok());
}

TEST(FileDescriptor, pieces_from_a_pipe_are_gathered_and_interrupted_reads_resume)
{
    // A handler that does nothing, installed without SA_RESTART, so a signal
    // makes a blocked read return EINTR.
    struct sigaction action = {};
    // The signal action belongs to the whole process, so the old one is kept here and put back at
    // the end.
    struct sigaction previous = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    Pipe pipe = make_pipe();
    const std::vector<std::uint8_t> bytes = counting_bytes(100000);
    // Taken on the test's own thread, so that the signals go to the thread that sits in
    // read_to_end and not to the writer.
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        // The signals go out before the first byte is written, while the pipe is empty and a read
        // can do nothing but wait.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::pthread_kill(reader, SIGUSR1);
        }
        // Small pieces: the reader gets them one short read at a time.
        for (std::size_t at = 0; at < bytes.size(); at += 777) {
            // The last piece is shorter: 128 pieces of 777 make 99456 bytes, which leaves 544.
            const std::size_t size = std::min<std::size_t>(777, bytes.size() - at);
            EXPECT_TRUE(pipe.write_end.write_all({bytes.data() + at, size}).ok());
        }
        // The reader sees the end only when the write end is closed; without this, read_to_end
        // would wait forever.
        EXPECT_TRUE(pipe.write_end.close().ok());
    });
    std::vector<std::uint8_t> read;
    const SystemStatus status = pipe.read_end.read_to_end(read);
    // Join before the old action is restored: a SIGUSR1 arriving under the default action would
    // end the process.
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(status.ok()) << Error::system_text(status.errno_value());
    EXPECT_EQ(read, bytes);
}

TEST(FileDescriptor, close_reports_and_releases_and_moves_carry_ownership)
{
    Pipe pipe = make_pipe();
    // The plain number is kept because the owner gives it up in the move, and the checks below
    // still need it.
    const int fd = pipe.write_end.get();

    FileDescriptor moved(std::move(pipe.write_end));
    EXPECT_FALSE(pipe.write_end.is_open());
    EXPECT_EQ(moved.get(), fd);

    // Move assignment closes what the target held.
    const int read_fd = pipe.read_end.get();
    moved = std::move(pipe.read_end);
    EXPECT_FALSE(is_open_in_process(fd));
    EXPECT_TRUE(is_open_in_process(read_fd));

    EXPECT_TRUE(moved.close().ok());
    EXPECT_FALSE(moved.is_open());
    EXPECT_FALSE(is_open_in_process(read_fd));
    // Nothing left to close is a failure, not a silent success.
    EXPECT_EQ(moved.close().errno_value(), EBADF);

    {
        Pipe scoped = make_pipe();
        const int a = scoped.read_end.get();
        const int b = scoped.write_end.get();
        ASSERT_TRUE(is_open_in_process(a) && is_open_in_process(b));
        // Assigning an empty owner releases the held descriptor without a call to close().
        scoped.write_end = FileDescriptor();
        EXPECT_FALSE(is_open_in_process(b));
    }
}

TEST(FileDescriptor, writes_to_a_descriptor_it_does_not_own_leave_it_open)
{
    Pipe pipe = make_pipe();
    const std::vector<std::uint8_t> bytes = counting_bytes(1000);
    // Nobody reads yet, so the data must fit in the pipe's buffer or the write would block; 1000
    // bytes do.
    ASSERT_TRUE(write_all_to(pipe.write_end.get(), bytes).ok());
    EXPECT_TRUE(is_open_in_process(pipe.write_end.get()));
    EXPECT_TRUE(pipe.write_end.close().ok());
    std::vector<std::uint8_t> read;
    ASSERT_TRUE(pipe.read_end.read_to_end(read).ok());
    EXPECT_EQ(read, bytes);
}

}  // namespace
}  // namespace vantor
