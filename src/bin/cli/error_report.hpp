// The text printed when a run fails: "Error: " with the top message, then the
// causes under "Caused by:", outermost first. One cause is indented by four
// spaces; two or more are numbered from 0 in a five-column field. Continuation
// lines of a multi-line text line up under the first line of its entry.
#pragma once

#include <string>

#include "common/error.hpp"

namespace vantor::cli {

// The complete report, ending in a newline.
std::string format_error_report(const Error& error);

}  // namespace vantor::cli
