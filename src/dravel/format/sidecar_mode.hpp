// The sidecar's payload modes and the one rule that maps the header's mode
// byte onto them. The byte holds the --dravel-mode value as given; 0, 1 and 3
// name their payloads and every other byte (2, but also 7 or 255) selects the
// float16 payload while the byte itself is written and read back unchanged.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantor::dravel {

enum class SidecarMode : std::uint8_t {
    bitmask = 0,    // one skip mask per map, XORed with the previous plain mask, deflated
    uint8_log = 1,  // one log-quantised byte per block, deflated
    float16 = 2,    // one little-endian half per block, raw
    gop = 3,        // one ORed skip mask per group of maps, deflated
};

// The payload a stored mode byte selects.
SidecarMode sidecar_mode(std::uint8_t mode_byte);

// "bitmask", "uint8-log", "float16" or "GOP".
std::string_view sidecar_mode_name(SidecarMode mode);

}  // namespace vantor::dravel
