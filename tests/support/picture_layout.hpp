// Checks that a picture the program made for a library has the layout the
// program promises: aligned lines and planes, and spare bytes after every
// plane inside the picture's own buffer.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace vantor::test {

::testing::AssertionResult has_padded_layout(const AVFrame& frame);

}  // namespace vantor::test
