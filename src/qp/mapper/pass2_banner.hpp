// The Pass 2 banner line: the strength the encoding pass runs with, in the
// adaptive or the fixed form.
#pragma once

#include <string>

#include "qp/mapper/strength_settings.hpp"

namespace vantor::qp {

// The line without newline, with " +temporal" when temporal adaptation is
// active and " +balanced" with the balanced mapping. The adaptive form shows the strength bounds of
// the run's strength.
std::string pass2_banner(const StrengthSettings& strength, bool temporal_active);

}  // namespace vantor::qp
