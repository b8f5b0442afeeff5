/*
 * Sums the other three folders' values: 3 + 2 + 1 = 6.
 */
#include "stray/stray.hpp"

#include "base/base.hpp"
#include "top/top.hpp"

int stray_value() { return top_value() + middle_value() + base_value(); }
