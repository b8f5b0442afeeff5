// Where the sidecar goes when no path is given: beside the output video, with
// the output's extension replaced by "dravel".
#pragma once

#include <string>

namespace vantor::dravel {

// The part of the file name after its last dot becomes "dravel"; a name
// without a dot, or whose only dot leads it (".hidden"), gets ".dravel"
// appended. Dots in directory names never count.
std::string default_sidecar_path(const std::string& output);

}  // namespace vantor::dravel
