#include "pipeline/files/path_guard.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>

#include <fmt/format.h>

namespace vantor::pipeline {
namespace {

// The identity of the file a path leads to (through symbolic links), or
// nothing when there is no such file yet.
std::optional<FileIdentity> identity_of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Where a file that does not exist yet would be created: the existing leading
// directories resolved through their links, the rest normalised.
std::filesystem::path resolved_location(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    // Made absolute first: a relative name whose first component does not
    // exist would otherwise come back unresolved.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error)
        resolved = absolute;
    return resolved.lexically_normal();
}

bool same_target(const std::string& first, const std::string& second)
{
    const auto first_identity = identity_of(first);
    const auto second_identity = identity_of(second);
    if (first_identity && second_identity)
        return *first_identity == *second_identity;
    if (first_identity || second_identity)
        return false;
    return resolved_location(first) == resolved_location(second);
}

}  // namespace

Result<InputFile> stat_input(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Error::from_errno("Cannot stat input file", errno);
    return InputFile{static_cast<std::uint64_t>(info.st_size),
                     FileIdentity{info.st_dev, info.st_ino}};
}

Status check_output_paths(const std::string& input, const std::string& output,
                          const std::string& sidecar)
{
    auto input_file = stat_input(input);
    if (!input_file)
        return std::move(input_file).error();
    return check_output_paths(input_file->identity, output, sidecar);
}

Status check_output_paths(const FileIdentity& input, const std::string& output,
                          const std::string& sidecar)
{
    const std::optional<FileIdentity> input_identity = input;

    if (!output.empty() && identity_of(output) == input_identity)
        return Error(fmt::format("Output file is the input file: {}", output));
    if (!sidecar.empty() && identity_of(sidecar) == input_identity)
        return Error(fmt::format("Sidecar file is the input file: {}", sidecar));
    if (!output.empty() && !sidecar.empty() && same_target(output, sidecar))
        return Error(fmt::format("Output file and sidecar file are the same: {}", output));
    return success();
}

}  // namespace vantor::pipeline
