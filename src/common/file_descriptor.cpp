/*
 * Moves bytes through POSIX descriptors and reports each failure as an errno value. Exact-length
 * reads and writes share one loop, transfer_all, which continues after short transfers and repeats
 * interrupted calls through uninterrupted; read_to_end has its own loop because its length is not
 * known beforehand. Ownership is a single number, with -1 for none, which moves and close() reset
 * so that a descriptor is closed once.
 */
#include "common/file_descriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vantor {

namespace {

// The one place a call interrupted by a signal is made again.
template <typename Call>
ssize_t uninterrupted(Call call)
{
    for (;;) {
        const ssize_t result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Calls `transfer(count, done)` (a read(2) or write(2) of `count` bytes at
// `done`) until `bytes` bytes have moved. `at_zero` is the errno of a call
// that moves nothing.
template <typename Transfer>
SystemStatus transfer_all(std::size_t bytes, int at_zero, Transfer transfer)
{
    std::size_t done = 0;
    while (done < bytes) {
        // POSIX leaves counts above SSIZE_MAX to the implementation, and the signed result could
        // not express them. Zero bytes in total succeed without a call.
        const std::size_t chunk = std::min<std::size_t>(bytes - done, SSIZE_MAX);
        const ssize_t moved = uninterrupted([&] { return transfer(chunk, done); });
        if (moved < 0)
            return SystemStatus(errno);
        if (moved == 0)
            return SystemStatus(at_zero);
        done += static_cast<std::size_t>(moved);
    }
    return SystemStatus();
}

}  // namespace

Status SystemStatus::reported_as(std::string message) const
{
    if (ok())
        return success();
    return Error::from_errno(std::move(message), errno_);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this test, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor FileDescriptor::open(const std::string& path, int flags, SystemStatus& status,
                                    mode_t mode)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    // errno means something only after a failed call, so success sets 0 explicitly.
    status = SystemStatus(fd < 0 ? errno : 0);
    return FileDescriptor(fd);
}

SystemStatus FileDescriptor::write_all(std::span<const std::uint8_t> bytes) const
{
    return write_all_to(fd_, bytes);
}

SystemStatus FileDescriptor::write_all_at(std::span<const std::uint8_t> bytes,
                                          std::uint64_t offset) const
{
    return transfer_all(bytes.size(), ENOSPC, [&](std::size_t chunk, std::size_t done) {
        return ::pwrite(fd_, bytes.data() + done, chunk, static_cast<off_t>(offset + done));
    });
}

SystemStatus FileDescriptor::read_all_at(std::span<std::uint8_t> out, std::uint64_t offset) const
{
    return transfer_all(out.size(), EIO, [&](std::size_t chunk, std::size_t done) {
        return ::pread(fd_, out.data() + done, chunk, static_cast<off_t>(offset + done));
    });
}

SystemStatus FileDescriptor::read_to_end(std::vector<std::uint8_t>& out, std::size_t limit) const
{
    // Grows the output by up to 64 KiB, reads into the new space and trims it to what arrived. The
    // limit counts newly read bytes only: 100000 gives requests of at most 65536 and then, after a
    // full read, 34464.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::size_t read = 0;
    while (read < limit) {
        const std::size_t at = out.size();
        const std::size_t chunk = std::min(kChunk, limit - read);
        out.resize(at + chunk);
        const ssize_t got = uninterrupted([&] { return ::read(fd_, out.data() + at, chunk); });
        if (got < 0) {
            // Saved before the resize, which could change errno. Bytes from earlier rounds stay in
            // the output.
            const int failure = errno;
            out.resize(at);
            return SystemStatus(failure);
        }
        out.resize(at + static_cast<std::size_t>(got));
        if (got == 0)
            break;
        read += static_cast<std::size_t>(got);
    }
    return SystemStatus();
}

SystemStatus FileDescriptor::sync() const { return SystemStatus(::fsync(fd_) != 0 ? errno : 0); }

SystemStatus FileDescriptor::close()
{
    // Cleared before closing, so the destructor does not close the number again; a second close()
    // gives EBADF.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0)
        return SystemStatus(EBADF);
    // Linux releases the descriptor even when close fails, so no retry.
    return SystemStatus(::close(fd) != 0 ? errno : 0);
}

SystemStatus write_all_to(int fd, std::span<const std::uint8_t> bytes)
{
    return transfer_all(bytes.size(), ENOSPC, [&](std::size_t chunk, std::size_t done) {
        return ::write(fd, bytes.data() + done, chunk);
    });
}

}  // namespace vantor
