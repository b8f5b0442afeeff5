// Console output: every line the program prints goes to standard error in one
// write, so lines never interleave mid-text with FFmpeg's own log output.
#pragma once

#include <string_view>

namespace vantor::console {

// Writes `text` followed by a newline to standard error as one piece.
void line(std::string_view text);

// Writes `text` exactly as given (no newline added) to standard error.
void write(std::string_view text);

}  // namespace vantor::console
