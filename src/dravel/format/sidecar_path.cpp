/*
 * Builds the default sidecar path by comparing the positions of the last slash and last dot.
 */
#include "dravel/format/sidecar_path.hpp"

namespace vantor::dravel {

std::string default_sidecar_path(const std::string& output)
{
    const std::size_t last_slash = output.rfind('/');
    const std::size_t name_start = last_slash == std::string::npos ? 0 : last_slash + 1;
    const std::size_t last_dot = output.rfind('.');
    // In "v1.2/out" the dot at 2 precedes the name at 5, so the suffix is appended.
    if (last_dot == std::string::npos || last_dot <= name_start)
        return output + ".dravel";
    return output.substr(0, last_dot + 1) + "dravel";
}

}  // namespace vantor::dravel
