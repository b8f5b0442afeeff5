/*
 * Adds 1 to base_value(), so middle_value() returns 1 + 1 = 2.
 */
#include "middle/middle.hpp"

int middle_value() { return base_value() + 1; }
