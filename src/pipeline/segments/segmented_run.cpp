/*
 * Takes a segmented conversion from its plan to the joined output, one stage after another,
 * spreading the segments over threads within each pass. run_segmented makes a temporary folder and
 * a plan, and the later steps work from both. run_in_parallel hands out segment numbers from an
 * atomic counter and joins its threads before it returns, so the reduce starts after Pass 1 has
 * ended for the segments, and the join after Pass 2 has. The threads share a locked progress sink
 * and a stop flag. A failing stage returns early, and leaving the function deletes the folder.
 */
#include "pipeline/segments/segmented_run.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "common/console.hpp"
#include "dravel/analysis/dravel_analyser.hpp"
#include "pipeline/files/interrupt_cleanup.hpp"
#include "pipeline/files/map_spill.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/run/stream_summary.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/reduce.hpp"
#include "pipeline/segments/segment_steps.hpp"

namespace vantor::pipeline {

namespace {

// Many threads advance one bar.
class SharedProgress final : public ProgressSink {
public:
    // Only a reference is kept, so the inner sink must outlive this object. The lock in each
    // method lets one call through at a time, so the inner sink needs no locking of its own.
    explicit SharedProgress(ProgressSink& inner) : inner_(inner) {}
    void begin_pass(int pass, std::uint64_t total) override
    {
        const std::lock_guard lock(mutex_);
        inner_.begin_pass(pass, total);
    }
    void advance(std::uint64_t frames) override
    {
        const std::lock_guard lock(mutex_);
        inner_.advance(frames);
    }
    void finish_pass() override
    {
        const std::lock_guard lock(mutex_);
        inner_.finish_pass();
    }

private:
    ProgressSink& inner_;
    std::mutex mutex_;
};

// The run's work folder, removed with everything in it when the run ends,
// and by the interrupt handler on Ctrl-C.
class TemporaryWorkDir {
public:
    static Result<TemporaryWorkDir> create(const std::string& temp_dir)
    {
        std::string pattern = spill_directory(temp_dir);
        if (pattern.empty() || pattern.back() != '/')
            pattern += '/';
        pattern += "vantor-segments-XXXXXX";
        // mkdtemp writes the folder's real name over the six X characters, so it needs a writable
        // buffer ending in a null byte.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            return Error::from_errno(
                "Cannot create the segments' work folder in " + spill_directory(temp_dir), errno);
        return TemporaryWorkDir(std::string(name.data()));
    }
    // Emptying the other path leaves one owner: the destructor of the moved-from object sees an
    // empty path and does not delete the folder still in use.
    TemporaryWorkDir(TemporaryWorkDir&& other) noexcept
        : path_(std::exchange(other.path_, {})), removal_(std::move(other.removal_))
    {
    }
    TemporaryWorkDir& operator=(TemporaryWorkDir&&) = delete;
    ~TemporaryWorkDir()
    {
        if (path_.empty())
            return;
        // A destructor has no way to return a failure, so the error code form is used and its
        // result dropped, rather than letting a file system error throw.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const noexcept { return path_; }

private:
    // removal_ is built from the member path_, since the parameter has been moved from by then.
    // This relies on path_ being declared before removal_.
    explicit TemporaryWorkDir(std::string path) : path_(std::move(path)), removal_(path_) {}
    std::string path_;
    InterruptRemoval removal_;
};

void print_line(const std::string& line) { console::line(line); }

}  // namespace

Status run_in_parallel(std::uint32_t count, std::uint32_t jobs,
                       const std::function<Status(std::uint32_t)>& work)
{
    std::optional<Error> first_failure;
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        for (;;) {
            if (failed.load())
                return;
            // Each index goes to exactly one thread. The counter may run past count, as each
            // thread that finds no work left has added one to it.
            const std::uint32_t i = next.fetch_add(1);
            if (i >= count)
                return;
            Status status = work(i);
            // Only the first failure is the cause; the others may be the
            // work stopping because of it.
            if (bool expected = false; !status && failed.compare_exchange_strong(expected, true))
                first_failure = std::move(status).error();
        }
    };
    // At least one worker runs even when jobs or count is 0; with count 0 it returns at once and
    // the result is success. With 8 jobs and 3 segments, 3 threads are enough.
    const std::uint32_t threads = std::max<std::uint32_t>(1, std::min(jobs, count));
    std::vector<std::thread> pool;
    for (std::uint32_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    // The calling thread is a worker too, which is why the loop above starts at 1: 4 threads mean
    // 3 in the pool and this one.
    worker();
    // The workers use this function's local variables by reference, so they must end before it
    // returns. Joining also makes first_failure readable here without a lock.
    for (std::thread& thread : pool)
        thread.join();
    if (first_failure)
        return *std::move(first_failure);
    return success();
}

Status run_segmented(const SegmentedRunRequest& request, ProgressSink& console_progress)
{
    // A copy, because the request's settings are const and the thread shares are filled in further
    // down.
    ConvertSettings settings = request.settings;

    auto folder = TemporaryWorkDir::create(settings.temp_dir);
    if (!folder)
        return std::move(folder).error();
    // folder stays alive until this function returns, so the steps can use its path throughout,
    // and every return from here on removes it.
    const WorkDir work(folder->path());
    auto made =
        make_plan(work, PlanRequest{.program_version = request.program_version,
                                    .arguments = {},
                                    .directory = {},
                                    .settings = settings,
                                    .segments_wanted = request.segments,
                                    .minimum_segment_seconds = request.minimum_segment_seconds,
                                    .seconds_per_segment = request.seconds_per_segment});
    if (!made)
        return std::move(made).error();
    const Plan& plan = made->plan;

    console::line(kAnalysisPassBanner);
    console::write(plan.video_line);
    console::line(segments_line(plan));
    const ScannedPicture& picture = made->picture;
    console::line(dravel::engine_startup_line(picture.width, picture.height, settings.block_size,
                                              picture.frame_rate_num, picture.frame_rate_den,
                                              settings.interlace_mode));
    SharedProgress progress(console_progress);
    StopFlag stop{false};
    const std::uint32_t count = plan.segment_count();
    // Segments run side by side share the cores: each encoder gets its share
    // unless told its thread count, and each Pass 1 decoder too (threads of
    // its own on top only add switching between them). A run left as one
    // segment keeps them all.
    if (const std::uint32_t at_once = std::min(request.jobs, count); at_once > 1) {
        // hardware_concurrency may return 0 when the count is unknown, and there may be fewer
        // cores than segments at once; both give a share of 1. With 16 cores and 4 at once each
        // segment gets 4 threads.
        const std::uint32_t share = std::max(1u, std::thread::hardware_concurrency() / at_once);
        if (settings.encoder_threads == 0)
            settings.encoder_threads = share;
        settings.segment_decoder_threads = share;
    }
    // run_in_parallel by itself only keeps further segments from starting. The flag, handed to
    // each step, carries the failure to segments already running; the status passes through
    // unchanged.
    const auto stopping = [&stop](Status status) {
        if (!status)
            stop.store(true);
        return status;
    };

    progress.begin_pass(1, plan.estimated_frames);
    VANTOR_TRY(run_in_parallel(count, request.jobs, [&](std::uint32_t i) -> Status {
        auto step = analyse_step(work, plan, settings, i, progress, &stop);
        return stopping(step ? success() : Status(std::move(step).error()));
    }));
    progress.finish_pass();
    // The reduce takes the whole plan, so it has to wait until Pass 1 has succeeded for every
    // segment.
    auto reduced = reduce_step(work, plan, settings, print_line);
    if (!reduced)
        return std::move(reduced).error();
    if (settings.pass1_only)
        return success();

    if (!made->not_carried.empty())
        console::line(not_carried_over_line(made->not_carried));
    auto banner = pass2_banner_of(work, plan);
    if (!banner)
        return std::move(banner).error();
    console::line(banner.value());
    auto analyses = read_segment_analyses(work, plan);
    if (!analyses)
        return std::move(analyses).error();
    // Pass 2 can use the frame counts recorded by the analyses for its total, where Pass 1 had
    // only the plan's estimate.
    std::uint64_t frames = 0;
    for (const SegmentAnalysis& a : analyses.value())
        frames += a.frames;
    progress.begin_pass(2, frames);
    VANTOR_TRY(run_in_parallel(count, request.jobs, [&](std::uint32_t i) -> Status {
        auto step = encode_step(work, plan, settings, i, progress, &stop);
        return stopping(step ? success() : Status(std::move(step).error()));
    }));
    progress.finish_pass();
    auto joined = join_step(work, plan, settings);
    if (!joined)
        return std::move(joined).error();
    return success();
}

}  // namespace vantor::pipeline
