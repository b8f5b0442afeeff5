// vantor-bd-rate: prints the BD-rate in percent of a test curve against an
// anchor curve, for scripts/quality.sh. Not part of the converter.
//   vantor-bd-rate "RATE:QUALITY ..." "RATE:QUALITY ..."
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "quality/bd_rate.hpp"
#include "quality/curve_text.hpp"

namespace {

int fail(const vantor::Error& error)
{
    fmt::print(stderr, "vantor-bd-rate: {}\n", error.message());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace vantor::quality;
    if (argc != 3) {
        fmt::print(stderr,
                   "usage: vantor-bd-rate \"ANCHOR RATE:QUALITY ...\" \"TEST RATE:QUALITY ...\"\n");
        return 2;
    }
    auto anchor = parse_curve(argv[1]);
    if (!anchor)
        return fail(anchor.error());
    auto test = parse_curve(argv[2]);
    if (!test)
        return fail(test.error());
    const auto percent = bd_rate_percent(*anchor, *test);
    if (!percent)
        return fail(percent.error());
    fmt::print("{:.2f}\n", *percent);
    return 0;
}
