// Writing an RGB picture as a PNG file through libavcodec's PNG encoder.
#pragma once

#include <string>

#include "bin/dravel/contact_sheet.hpp"
#include "common/error.hpp"

namespace vantor::dravel_cli {

// Encodes `image` and writes it to `path` (created or truncated). A file that
// cannot be created fails with "Cannot create: {path}" caused by the system's
// error; encoder failures carry FFmpeg's text.
Status write_png(const std::string& path, const RgbImage& image);

}  // namespace vantor::dravel_cli
