#include "common/console.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace vantor::console {

void write(std::string_view text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // nowhere left to report a broken standard error
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void line(std::string_view text)
{
    std::string with_newline;
    with_newline.reserve(text.size() + 1);
    with_newline.append(text);
    with_newline.push_back('\n');
    write(with_newline);
}

}  // namespace vantor::console
