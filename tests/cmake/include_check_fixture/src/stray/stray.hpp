/*
 * Declares stray_value() and passes middle's header, and through it base's, on.
 */
#pragma once

#include "middle/middle.hpp"

int stray_value();
