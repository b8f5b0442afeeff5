/*
 * Turns FFmpeg return codes into program errors: error_text produces the text, which the two error
 * overloads use as the message or as its cause.
 */
#include "av/av_error.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <fmt/format.h>

namespace vantor::av {

std::string error_text(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0)
        return fmt::format("Error number {} occurred", code);
    return buffer;
}

Error error(int code) { return Error(error_text(code)); }

Error error(std::string message, int code) { return Error(std::move(message), {error_text(code)}); }

}  // namespace vantor::av
