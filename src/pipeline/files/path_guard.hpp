// The check that a run never writes over its own input: before anything is
// written, the output and sidecar paths must name files other than the input,
// and must not name each other. Files are compared by identity (device and
// inode), so different spellings, symbolic links and hard links of one file
// count as the same; paths that do not exist yet are compared by their
// resolved absolute form.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace vantor::pipeline {

// A file as the file system names it: device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What the run needs to know of its input file, read with one stat call.
struct InputFile {
    std::uint64_t bytes = 0;
    FileIdentity identity;
};

// Fails with "Cannot stat input file", caused by the system's error.
Result<InputFile> stat_input(const std::string& path);

// Succeeds when neither `output` nor `sidecar` is the input file and they are
// not the same file as each other. An empty `output` or `sidecar` means that
// file is not written and is not checked.
Status check_output_paths(const FileIdentity& input, const std::string& output,
                          const std::string& sidecar);

// The same for the input at path `input`, stat-ed first (see stat_input).
Status check_output_paths(const std::string& input, const std::string& output,
                          const std::string& sidecar);

}  // namespace vantor::pipeline
