// The one rule for the analysis block size: B = 4 when 4 is asked for, 8 for
// every other request (8, 16, 0, 65535, ...). The options and the engine both
// take their block size from here.
#pragma once

#include <cstdint>

namespace vantor::dravel {

constexpr std::uint16_t analysis_block_px(std::uint32_t requested) noexcept
{
    return requested == 4 ? 4 : 8;
}

}  // namespace vantor::dravel
