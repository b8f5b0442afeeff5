// FFmpeg error codes as program errors; the texts come from av_strerror.
#pragma once

#include <string>

#include "common/error.hpp"

namespace vantor::av {

// FFmpeg's description of an error code.
std::string error_text(int code);

// The FFmpeg error alone: its text is the message, there is no cause.
Error error(int code);

// `message` caused by FFmpeg's description of `code`.
Error error(std::string message, int code);

}  // namespace vantor::av
