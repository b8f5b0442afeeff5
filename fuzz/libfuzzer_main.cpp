// The libFuzzer side of one target, chosen when compiling with
// -DVANTOR_FUZZ_TARGET=<name>. A failed check aborts, so libFuzzer saves the
// input like any crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entries.hpp"

#ifndef VANTOR_FUZZ_TARGET
#error "VANTOR_FUZZ_TARGET must name a fuzz target"
#endif

namespace {

const vantor::fuzz::Target& chosen_target()
{
    static const vantor::fuzz::Target* target = [] {
        for (const auto& t : vantor::fuzz::targets()) {
            if (std::strcmp(t.name, VANTOR_FUZZ_TARGET) == 0)
                return &t;
        }
        std::fprintf(stderr, "unknown fuzz target %s\n", VANTOR_FUZZ_TARGET);
        std::abort();
    }();
    return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = chosen_target().run(vantor::fuzz::Bytes(data, size));
    if (!failure.empty()) {
        std::fprintf(stderr, "fuzz check failed (%s): %s\n", VANTOR_FUZZ_TARGET, failure.c_str());
        std::abort();
    }
    return 0;
}
