// The encoded bytes depend on the input and the options only: not on what the
// allocator's memory held before (glibc fills it with a pattern under
// MALLOC_PERTURB_), nor on encoders opened earlier in the same process (each
// segment of a run opens its own), nor on segments running side by side.
// 96 pixels is 6 macroblocks, not a whole number of 8: the width at which
// libx264's AVX-512 code reads memory it never wrote.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::cli {
namespace {

std::string bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IdenticalBytes, do_not_depend_on_heap_contents_encoders_opened_before_or_jobs)
{
    const auto clip = test::keyed_cut_clip_with_audio();
    struct Run {
        const char* what;
        const char* perturb;  // MALLOC_PERTURB_, empty: unset
        const char* jobs;
    };
    const Run runs[] = {
        {"three segments one after another", "", "1"},
        {"the same with the heap filled with a pattern", "165", "1"},
        {"another pattern, segments side by side", "77", "2"},
    };
    for (const char* codec : {"h264", "av1"}) {
        SCOPED_TRACE(codec);
        const test::TempDir dir;
        std::string first;
        for (const Run& r : runs) {
            SCOPED_TRACE(r.what);
            const auto out = dir / (std::string(r.jobs) + r.perturb + ".mp4");
            std::vector<std::string> args = {std::string("MALLOC_PERTURB_=") + r.perturb,
                                             test::cli_path(),
                                             clip.string(),
                                             "-o",
                                             out.string(),
                                             "--codec",
                                             codec,
                                             "--threads",
                                             "1",
                                             "--segments",
                                             "3",
                                             "--jobs",
                                             r.jobs};
            if (std::string(codec) == "av1")
                args.insert(args.end(), {"--crf", "50"});
            const auto result = test::run_process("/usr/bin/env", args);
            ASSERT_TRUE(result.exited);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            const std::string bytes = bytes_of(out);
            ASSERT_FALSE(bytes.empty());
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << "the output differs from the first run's";
        }
    }
}

}  // namespace
}  // namespace vantor::cli
