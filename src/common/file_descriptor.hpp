// FileDescriptor: the one owner of a POSIX file descriptor, and the one place
// that loops over short reads, short writes and EINTR.
//
// Move-only; the destructor only closes (its failure cannot be reported
// there), so a writer whose data matters calls close() and checks it. Every
// operation gives a SystemStatus: success, or the errno of the failure, which
// the caller turns into its own message with the system's text as cause
// (`reported_as("Cannot write: x")`), so every message stays the caller's.
// A read that meets the end of the file before it is done fails with EIO; a
// write the system accepts no byte of without saying why fails with ENOSPC
// rather than spinning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/error.hpp"

namespace vantor {

class [[nodiscard]] SystemStatus {
public:
    SystemStatus() = default;
    // 0 is success.
    explicit SystemStatus(int errno_value) noexcept : errno_(errno_value) {}

    bool ok() const noexcept { return errno_ == 0; }
    explicit operator bool() const noexcept { return ok(); }
    int errno_value() const noexcept { return errno_; }

    // Success, or `message` caused by the system's text for the errno.
    Status reported_as(std::string message) const;

private:
    int errno_ = 0;
};

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes ownership of `fd` (-1: none).
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    // open(2) of `path` with `flags` and O_CLOEXEC; on failure a descriptor
    // that is not open, and `status` says why.
    static FileDescriptor open(const std::string& path, int flags, SystemStatus& status,
                               mode_t mode = 0);

    bool is_open() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

    // All of `bytes`, at the file position.
    SystemStatus write_all(std::span<const std::uint8_t> bytes) const;
    // All of `bytes` at `offset`; the file position does not move.
    SystemStatus write_all_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) const;
    // Fills `out` from `offset`; the file position does not move.
    SystemStatus read_all_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
    // Appends what is left of the file from its position to `out`, at most
    // `limit` bytes; ending early is no failure.
    SystemStatus read_to_end(std::vector<std::uint8_t>& out, std::size_t limit = SIZE_MAX) const;

    // fsync(2): the file's data and metadata on the disk.
    SystemStatus sync() const;

    // Closes the descriptor and says whether the system reported a failure
    // (the descriptor is released either way: Linux frees it even then).
    SystemStatus close();

private:
    int fd_ = -1;
};

// write_all on a descriptor someone else owns (standard error).
SystemStatus write_all_to(int fd, std::span<const std::uint8_t> bytes);

}  // namespace vantor
