#include "top/top.hpp"

// base comes through middle: a folder may use what its dependencies use.
#include "base/base.hpp"
#include "middle/middle.hpp"

int top_value() { return middle_value() + base_value(); }
