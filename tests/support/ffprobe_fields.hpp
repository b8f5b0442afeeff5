// The ffprobe command's flat listing of a file as key -> value
// ("streams.stream.1.tags.language" -> "eng"), quotes removed: what a user
// sees of a conversion's output, for tests that compare it field by field.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantor::test {

using ProbeFields = std::map<std::string, std::string>;

// Runs `ffprobe -v error -of flat ARGS... PATH`; a failing ffprobe is a test
// failure (and yields what it printed, usually nothing).
ProbeFields ffprobe_flat(const std::filesystem::path& path, const std::vector<std::string>& args);

}  // namespace vantor::test
