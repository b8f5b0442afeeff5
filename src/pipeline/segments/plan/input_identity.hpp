// What binds a plan to its input file: its path, size and modification time,
// and a checksum of its first and last mebibyte, so that a file replaced or
// rewritten under the same name (even with its old size) is noticed before a
// step reads frames the plan does not describe.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace vantor::pipeline {

struct InputIdentity {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint32_t head_crc = 0;  // of the first MiB (all of a shorter file)
    std::uint32_t tail_crc = 0;  // of the last MiB

    bool operator==(const InputIdentity&) const = default;
};

// "Cannot stat input file" or "Cannot read: {path}" with the system's error.
Result<InputIdentity> identify_input(const std::string& path);

}  // namespace vantor::pipeline
