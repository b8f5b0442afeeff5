/*
 * Declares the integer source that top_value() adds to middle_value()'s result.
 */
#pragma once

int base_value();
