#include "common/console.hpp"

#include <string>
#include <unistd.h>

#include "common/file_descriptor.hpp"

namespace vantor::console {

void write(std::string_view text)
{
    // Nowhere is left to report a broken standard error.
    (void)write_all_to(STDERR_FILENO,
                       {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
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
