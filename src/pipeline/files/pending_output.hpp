// Where Pass 2 writes the output video: a temporary beside it, put in place
// once the trailer is written and the file closed (see PendingFile), when
// FFmpeg writes a plain file of that name. URLs ("pipe:1", "file:out.mp4",
// "udp://...") and muxers that write their own files (image sequences) are
// written in place, as FFmpeg opens them.
#pragma once

#include <string>

#include "common/error.hpp"
#include "pipeline/files/pending_file.hpp"

namespace vantor::pipeline {

// Fails with "Cannot create output: {path}" caused by the system's error.
Result<PendingFile> pending_output(const std::string& path);

}  // namespace vantor::pipeline
