/*
 * Declares middle_value() and passes base's header on to its includers.
 */
#pragma once

#include "base/base.hpp"

int middle_value();
