// Replays the seed corpus of every fuzz target through the same entry
// functions the libFuzzer programs call (fuzz/fuzz_entries.hpp), in the
// ordinary and the sanitizer builds. The seeds live in fuzz_corpus/<target>/:
// the smallest set of inputs (libFuzzer's merge) that keeps the coverage the
// fuzzer reached, plus any input that made a check fail, added once fixed.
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
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

}  // namespace vantor::fuzz

namespace vantor::test {
namespace {

std::vector<std::filesystem::path> seeds_of(const std::string& target)
{
    const std::filesystem::path folder =
        std::filesystem::path(VANTOR_ROBUSTNESS_DIR) / "fuzz_corpus" / target;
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

class FuzzCorpus : public testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzCorpus, every_seed_passes_every_check)
{
    const fuzz::Target& target = GetParam();
    const std::vector<std::filesystem::path> files = seeds_of(target.name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << target.name << " in "
                                << VANTOR_ROBUSTNESS_DIR "/fuzz_corpus";
    for (const auto& file : files) {
        const std::string bytes = read_file(file);
        const std::string failure = target.run(
            fuzz::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_EQ(failure, "") << file.filename().string();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         testing::ValuesIn(fuzz::targets().begin(), fuzz::targets().end()),
                         [](const testing::TestParamInfo<fuzz::Target>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace vantor::test
