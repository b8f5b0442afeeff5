#include "pipeline/segments/plan/input_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/segments/plan/record_file.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::uint64_t kSampleBytes = std::uint64_t{1} << 20;

// 0 on success, else errno; a file that ends early is EIO.
int read_at(int fd, std::uint64_t offset, std::vector<std::uint8_t>& out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return EIO;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace

Result<InputIdentity> identify_input(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return Error::from_errno("Cannot stat input file", errno);
    InputIdentity identity;
    identity.path = path;
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified_ns = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    if (!S_ISREG(status.st_mode))
        return identity;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno("Cannot read: " + path, errno);
    const std::uint64_t sample = std::min(kSampleBytes, identity.size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sample));
    int failure = read_at(fd, 0, bytes);
    if (failure == 0) {
        identity.head_crc = crc32_of(bytes);
        failure = read_at(fd, identity.size - sample, bytes);
        identity.tail_crc = crc32_of(bytes);
    }
    ::close(fd);
    if (failure != 0)
        return Error::from_errno("Cannot read: " + path, failure);
    return identity;
}

}  // namespace vantor::pipeline
