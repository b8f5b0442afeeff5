/*
 * Builds and extends chains of causes, and turns a wrongly read Result into an exception.
 */
#include "common/error.hpp"

#include <cstring>

namespace vantor {

// Copies, so this error stays as it was. "Cannot open: x" with cause "No such file", wrapped in
// "The join failed", gets the causes "Cannot open: x", then "No such file".
Error Error::wrapped(std::string message) const
{
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(message_);
    causes.insert(causes.end(), causes_.begin(), causes_.end());
    return Error(std::move(message), std::move(causes));
}

std::string Error::system_text(int errno_value)
{
    // strerror_r's GNU form returns the text, possibly a static string.
    char buffer[256] = {};
    return std::string(::strerror_r(errno_value, buffer, sizeof buffer));
}

Error Error::from_errno(std::string message, int errno_value)
{
    return Error(std::move(message), {system_text(errno_value)});
}

namespace detail {

void throw_value_of_error(const Error& held)
{
    // Joins message and causes with ": ", because what() can carry only one text.
    std::string text = "value() of a Result that holds an error: " + held.message();
    for (const std::string& cause : held.causes())
        text += ": " + cause;
    throw BadResultAccess(text);
}

void throw_error_of_success() { throw BadResultAccess("error() of a Result that holds no error"); }

}  // namespace detail

}  // namespace vantor
