/*
 * Reads and writes whole files, turning system failures into errors that name the path. Writing
 * goes through a PendingFile in a fixed order: create, open, write, close, commit. Any failing
 * step returns early, so commit is reached only after all the others succeed.
 */
#include "pipeline/files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/file_descriptor.hpp"
#include "pipeline/files/pending_file.hpp"

namespace vantor::pipeline {

Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes)
{
    const std::string failure = "Cannot write: " + path;
    auto pending = PendingFile::create(path, failure);
    if (!pending)
        return std::move(pending).error();
    auto file = pending->open_for_writing(failure);
    if (!file)
        return std::move(file).error();
    VANTOR_TRY(file->write_all(bytes).reported_as(failure));
    // Closing can report a write error that came late, so its result is checked before the file
    // takes its final name.
    VANTOR_TRY(file->close().reported_as(failure));
    return pending->commit();
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path)
{
    const std::string failure = "Cannot read: " + path;
    SystemStatus opened;
    const FileDescriptor file = FileDescriptor::open(path, O_RDONLY, opened);
    // The open's outcome arrives through `opened`, so it has to be checked before the descriptor
    // is read.
    VANTOR_TRY(opened.reported_as(failure));
    std::vector<std::uint8_t> bytes;
    VANTOR_TRY(file.read_to_end(bytes).reported_as(failure));
    return bytes;
}

bool file_exists(const std::string& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0;
}

Result<std::optional<std::vector<std::uint8_t>>> read_file_if_there(const std::string& path)
{
    // A missing file gives an empty optional, while an empty file gives an optional holding zero
    // bytes.
    if (!file_exists(path))
        return std::optional<std::vector<std::uint8_t>>();
    auto bytes = read_whole_file(path);
    if (!bytes)
        return std::move(bytes).error();
    return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
}

}  // namespace vantor::pipeline
