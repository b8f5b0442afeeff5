/*
 * Fingerprints an input by its file status and, for regular files, by checksums of its two ends,
 * so the cost stays small for large files.
 */
#include "pipeline/segments/plan/input_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/file_descriptor.hpp"
#include "pipeline/files/file_crc.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::uint64_t kSampleBytes = std::uint64_t{1} << 20;

}  // namespace

Result<InputIdentity> identify_input(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return Error::from_errno("Cannot stat input file", errno);
    InputIdentity identity;
    identity.path = path;
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified_ns =
        std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    // Pipes and devices keep both checksums at 0, since reading a pipe would consume its data.
    if (!S_ISREG(status.st_mode))
        return identity;

    const std::string failure = "Cannot read: " + path;
    SystemStatus opened;
    const FileDescriptor file = FileDescriptor::open(path, O_RDONLY, opened);
    VANTOR_TRY(opened.reported_as(failure));
    // Never more than the file, so the tail offset cannot wrap. A 5 MiB file is sampled at 0 and 4
    // MiB; one of up to 1 MiB has equal checksums.
    const std::uint64_t sample = std::min(kSampleBytes, identity.size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sample));
    VANTOR_TRY(file.read_all_at(bytes, 0).reported_as(failure));
    identity.head_crc = crc32_of(bytes);
    VANTOR_TRY(file.read_all_at(bytes, identity.size - sample).reported_as(failure));
    identity.tail_crc = crc32_of(bytes);
    return identity;
}

}  // namespace vantor::pipeline
