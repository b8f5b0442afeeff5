/*
 * Pins the one-line heading printed for pass 2, in its adaptive and fixed forms and with its
 * optional suffixes.
 */
#include <string>

#include <gtest/gtest.h>

#include "qp/mapper/pass2_banner.hpp"

namespace vantor::qp {
namespace {

TEST(Pass2Banner, shows_the_adaptive_or_fixed_form_and_the_temporal_suffix)
{
    struct Case {
        StrengthSettings settings;
        bool temporal;
        std::string line;
    };
    // The adaptive range is the centre times one minus and one plus the spread, clamped to 1: 0.80
    // with 0.5 gives 0.40 and 1.20, shown as 1.00. The fixed form prints 1.70 unclamped. When both
    // suffixes appear, temporal comes before balanced.
    const Case cases[] = {
        {{0.8f, 0.5f, true, false},
         false,
         "=== Pass 2: Adaptive Dravel Encoding (center=0.80, range=0.40..1.00) ==="},
        {{0.3f, 0.5f, true, true},
         true,
         "=== Pass 2: Adaptive Dravel Encoding (center=0.30, range=0.15..0.45 +temporal) ==="},
        {{0.15f, 0.67f, false, false},
         false,
         "=== Pass 2: Dravel-Guided Encoding (strength=0.15) ==="},
        {{1.7f, 0.67f, false, true},
         true,
         "=== Pass 2: Dravel-Guided Encoding (strength=1.70 +temporal) ==="},
        {{0.1f, 0.67f, false, false, true},
         false,
         "=== Pass 2: Dravel-Guided Encoding (strength=0.10 +balanced) ==="},
        {{0.1f, 0.5f, true, true, true},
         true,
         "=== Pass 2: Adaptive Dravel Encoding (center=0.10, range=0.05..0.15 +temporal +balanced) "
         "==="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pass2_banner(c.settings, c.temporal), c.line);
}

}  // namespace
}  // namespace vantor::qp
