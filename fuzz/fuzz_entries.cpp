/*
 * Pairs each target name with its entry function in one static table, so the returned span never
 * dangles.
 */
#include "fuzz/fuzz_entries.hpp"

namespace vantor::fuzz {

std::span<const Target> targets()
{
    static constexpr Target all[] = {
        {"process_frame", &run_process_frame},
        {"sidecar", &run_sidecar},
        {"sidecar_reader", &run_sidecar_reader},
        {"roi_list", &run_roi_list},
        {"settings", &run_settings},
    };
    return all;
}

}  // namespace vantor::fuzz
