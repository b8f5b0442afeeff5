// Shortest round-trip text of a 32-bit float in plain positional notation:
// the fewest significant digits that read back as the same float, never an
// exponent (1e-05 prints as 0.00001, 3e+20 as 300000000000000000000), and a
// whole number without a decimal point (1.0 prints "1").
#pragma once

#include <string>

namespace vantor {

std::string shortest_float_text(float value);

}  // namespace vantor
