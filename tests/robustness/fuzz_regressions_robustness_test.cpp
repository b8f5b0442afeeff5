// Replays the saved inputs of every fuzz target through the same entry
// functions the libFuzzer programs call (fuzz/fuzz_entries.hpp), so a fault
// the fuzzer once found stays fixed in the ordinary and sanitizer builds.
// The inputs live in fuzz_regressions/<target>/: the inputs that once failed,
// plus hand-made ones for the edge cases each target is about.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_entries.hpp"
#include "support/temp_dir.hpp"

namespace vantor::fuzz {

// Test names print the target's name instead of the record's bytes.
void PrintTo(const Target& target, std::ostream* out)
{
    *out << target.name;
}

}  // namespace vantor::fuzz

namespace vantor::test {
namespace {

std::vector<std::filesystem::path> saved_inputs(const std::string& target)
{
    const std::filesystem::path folder =
        std::filesystem::path(VANTOR_ROBUSTNESS_DIR) / "fuzz_regressions" / target;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzRegressions : public testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzRegressions, saved_inputs_pass_every_check)
{
    const fuzz::Target& target = GetParam();
    const std::vector<std::filesystem::path> files = saved_inputs(target.name);
    ASSERT_FALSE(files.empty()) << "no saved inputs for " << target.name << " in "
                                << VANTOR_ROBUSTNESS_DIR "/fuzz_regressions";
    for (const auto& file : files) {
        const std::string bytes = read_file(file);
        const std::string failure =
            target.run(fuzz::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_EQ(failure, "") << file.filename().string();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         testing::ValuesIn(fuzz::targets().begin(), fuzz::targets().end()),
                         [](const testing::TestParamInfo<fuzz::Target>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace vantor::test
