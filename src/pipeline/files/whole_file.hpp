// Small files read and written whole: a file that appears under its name only
// once complete (PendingFile), and a file read from start to end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantor::pipeline {

// Writes `bytes` to `path` under a temporary name and renames it into place;
// "Cannot write: {path}" with the system's error on failure.
Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

// The whole of `path`; "Cannot read: {path}" with the system's error.
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// Whether `path` names an existing file.
bool file_exists(const std::string& path);

// The whole of `path`, or nothing when there is no such file.
Result<std::optional<std::vector<std::uint8_t>>> read_file_if_there(const std::string& path);

}  // namespace vantor::pipeline
