/*
 * Checks the mapping from a stored mode byte to its payload kind for all 256 byte values.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "dravel/format/sidecar_mode.hpp"

namespace vantor::dravel {
namespace {

TEST(SidecarMode, bytes_zero_one_and_three_name_their_payloads_and_every_other_byte_is_float16)
{
    // The counter is wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (unsigned byte = 0; byte <= 255; ++byte) {
        const SidecarMode expected = byte == 0   ? SidecarMode::bitmask
                                     : byte == 1 ? SidecarMode::uint8_log
                                     : byte == 3 ? SidecarMode::gop
                                                 : SidecarMode::float16;
        EXPECT_EQ(sidecar_mode(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

}  // namespace
}  // namespace vantor::dravel
