// The text form of a rate-quality curve that scripts hand to the BD-rate
// tool: points separated by spaces, each "RATE:QUALITY" in decimal.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quality/bd_rate.hpp"

namespace vantor::quality {

// "1000:35.2 2000:38.0 ..." -> points; an error names the first bad point.
Result<std::vector<RatePoint>> parse_curve(std::string_view text);

}  // namespace vantor::quality
