// run_in_parallel: every index once on any number of threads; a failure
// fails the run with its error and no index starts after it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/segments/segmented_run.hpp"

namespace vantor::pipeline {
namespace {

TEST(RunInParallel, runs_every_index_once_on_any_number_of_jobs)
{
    for (std::uint32_t jobs : {1u, 2u, 5u, 40u}) {
        SCOPED_TRACE(jobs);
        std::mutex mutex;
        std::multiset<std::uint32_t> ran;
        const Status status = run_in_parallel(17, jobs, [&](std::uint32_t i) {
            const std::lock_guard lock(mutex);
            ran.insert(i);
            return success();
        });
        EXPECT_TRUE(status.ok());
        ASSERT_EQ(ran.size(), 17u);
        for (std::uint32_t i = 0; i < 17; ++i)
            EXPECT_EQ(ran.count(i), 1u) << i;
    }
    EXPECT_TRUE(run_in_parallel(0, 3, [](std::uint32_t) -> Status { return Error("never"); }).ok());
}

TEST(RunInParallel, a_failure_fails_the_run_and_stops_what_was_not_started)
{
    // One job: strictly in order, so nothing after the failing index runs.
    std::atomic<std::uint32_t> highest{0};
    const Status status = run_in_parallel(10, 1, [&](std::uint32_t i) -> Status {
        highest = i;
        if (i == 4)
            return Error("segment 4 broke");
        return success();
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "segment 4 broke");
    EXPECT_EQ(highest.load(), 4u);
}

}  // namespace
}  // namespace vantor::pipeline
