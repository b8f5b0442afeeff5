/*
 * Maps the stored mode byte to a payload mode, and a mode to its printed name.
 */
#include "dravel/format/sidecar_mode.hpp"

namespace vantor::dravel {

SidecarMode sidecar_mode(std::uint8_t mode_byte)
{
    switch (mode_byte) {
    case 0:
        return SidecarMode::bitmask;
    case 1:
        return SidecarMode::uint8_log;
    case 3:
        return SidecarMode::gop;
    default:
        return SidecarMode::float16;
    }
}

std::string_view sidecar_mode_name(SidecarMode mode)
{
    switch (mode) {
    case SidecarMode::bitmask:
        return "bitmask";
    case SidecarMode::uint8_log:
        return "uint8-log";
    case SidecarMode::float16:
        return "float16";
    case SidecarMode::gop:
        return "GOP";
    }
    // Reached only for a value outside the enumerators; the name matches the fallback of
    // sidecar_mode.
    return "float16";
}

}  // namespace vantor::dravel
