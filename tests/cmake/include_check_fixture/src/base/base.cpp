/*
 * Supplies the 1 from which the other folders' values are summed.
 */
#include "base/base.hpp"

int base_value() { return 1; }
