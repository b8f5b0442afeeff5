// A run analysed in segments against the same run analysed whole: the maps,
// the statistics, auto-tune's choice, the temporal factors, GOP control's
// state at each segment start and the sidecar must come out bit for bit.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/pass1_test_support.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/passes/gop_controller.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/run/driver.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/reduce.hpp"
#include "pipeline/segments/segment_analysis.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// Flattens all maps into one list of bit patterns. Compared as integers, a difference in the last
// bit shows, 0.0 and -0.0 differ, and a NaN equals the same NaN, none of which holds when floats
// are compared with ==.
std::vector<std::uint32_t> bits_of(const MapSequence& maps)
{
    std::vector<std::uint32_t> bits;
    std::span<const float> map;
    // The loop ends when next() returns false. The span is only a view that each call sets anew,
    // so the values are copied out before the next one.
    for (auto reader = maps.read(); reader->next(map);)
        for (float v : map)
            bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

// Settings for an analysis alone, with the sidecar's path given outright so that two runs can
// write side by side in one folder.
ConvertSettings settings_for(const std::filesystem::path& input,
                             const std::filesystem::path& sidecar)
{
    ConvertSettings s;
    s.input = input.string();
    s.output = (sidecar.parent_path() / "unused.mp4").string();
    s.dravel_path = sidecar.string();
    s.pass1_only = true;
    return s;
}

// One row of the table: the settings that change what the analysis computes or how the sidecar
// stores it. Rows that leave out the last member get false for it.
struct Variant {
    const char* what;
    dravel::InterlaceMode interlace;
    std::uint16_t block_size;
    std::uint8_t sidecar_mode;
    bool auto_tune;
    bool temporal;
    float epsilon;
    // Shift the frame the plan expects segment 2 to start at, as when the
    // packets before it gave one frame more than they are: its statistics
    // must then be gathered from its maps instead of its part.
    bool misplaced_part = false;
};

// Runs the analysis whole and in four segments with equal settings, then compares what reduce_run
// made of the parts with the whole run's results.
TEST(SegmentedAnalysis, segments_reduce_to_the_maps_statistics_and_sidecar_of_a_whole_run)
{
    const test::QuietFfmpegLog quiet;
    const auto clip = test::keyed_cut_clip();
    // Together the rows cover the four interlace modes named here, both block sizes and sidecar
    // modes 0 to 3. The checks further down depend on the row: the GOP states need an epsilon
    // above zero, the tuned strength needs auto-tune.
    const Variant variants[] = {
        {"scan off, 8 px, bitmask", dravel::InterlaceMode::off, 8, 0, false, false, 0.0f},
        {"scan off, 4 px, uint8-log, auto-tune, epsilon", dravel::InterlaceMode::off, 4, 1, true,
         false, 2.5f},
        {"v2, 8 px, float16, temporal", dravel::InterlaceMode::v2_spatial, 8, 2, false, true, 0.0f},
        {"v3, 4 px, GOP bitmask, epsilon", dravel::InterlaceMode::v3_temporal, 4, 3, false, false,
         1.5f},
        {"v4, 8 px, bitmask, auto-tune", dravel::InterlaceMode::v4_decay, 8, 0, true, false, 0.0f},
        {"scan off, a segment summed at the wrong place", dravel::InterlaceMode::off, 4, 0, true,
         true, 2.0f, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const test::TempDir dir;
        ConvertSettings whole_settings = settings_for(clip, dir / "whole.dravel");
        whole_settings.interlace_mode = v.interlace;
        whole_settings.block_size = v.block_size;
        whole_settings.dravel_mode = v.sidecar_mode;
        whole_settings.auto_tune = v.auto_tune;
        whole_settings.temporal = v.temporal;
        whole_settings.epsilon = v.epsilon;
        // The GopController built further down is given the same 12; with different limits its
        // states could not be expected to match the reduced run's.
        whole_settings.kmax = 12;
        // Copied after every setting is in place, so the two runs differ in the sidecar's path and
        // nothing else.
        ConvertSettings segment_settings = whole_settings;
        segment_settings.dravel_path = (dir / "segments.dravel").string();

        test::NoProgress progress;
        // run() writes the whole run's sidecar to disk; the analysis pass below is made again to
        // have the maps and statistics at hand in memory.
        ASSERT_TRUE(run(whole_settings, progress).ok());
        auto whole = run_analysis_pass(whole_settings, progress);
        ASSERT_TRUE(whole.ok());

        const WorkDir work((dir / "work").string());
        auto made = make_plan(work, PlanRequest{.program_version = "test",
                                                .arguments = {},
                                                .directory = dir.path().string(),
                                                .settings = segment_settings,
                                                .segments_wanted = 4});
        ASSERT_TRUE(made.ok()) << made.error().message();
        // Not const, since the misplaced row changes it. Both analyse_segment and reduce_run are
        // handed this changed plan: if segment 2 starts at 50, they are told 51.
        Plan& plan = made->plan;
        ASSERT_EQ(plan.segment_count(), 4u) << plan.shortfall;
        if (v.misplaced_part)
            plan.segments[2].first_packet += 1;
        // Filled in segment order, and complete before the reduce, which takes all the parts at
        // once.
        std::vector<SegmentAnalysis> analyses;
        for (std::uint32_t i = 0; i < plan.segment_count(); ++i) {
            auto analysed = analyse_segment(work, plan, segment_settings, i, progress);
            ASSERT_TRUE(analysed.ok()) << analysed.error().message();
            analyses.push_back(std::move(analysed).value());
        }
        auto reduced = reduce_run(work, plan, segment_settings, analyses);
        ASSERT_TRUE(reduced.ok()) << reduced.error().message();
        const RunRecord& run_record = reduced->run;

        EXPECT_EQ(run_record.frames_seen, whole->engine->frames_seen());
        const MapFiles maps = run_maps(work, run_record);
        EXPECT_EQ(bits_of(maps), bits_of(*whole->maps));
        const MapStats& expected = whole->stats;
        // The mean is compared by its bits because a float sum depends on the order of its
        // additions: adding up each segment and then the subtotals may round differently from one
        // running sum.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(run_record.stats.mean_d),
                  std::bit_cast<std::uint32_t>(expected.mean_d));
        EXPECT_EQ(run_record.stats.d_max, expected.d_max);
        EXPECT_EQ(run_record.stats.skip_1_0x, expected.skip_1_0x);
        EXPECT_EQ(run_record.stats.skip_0_5x, expected.skip_0_5x);
        EXPECT_EQ(test::read_file(dir / "segments.dravel"), test::read_file(dir / "whole.dravel"));

        // The expected strength is computed here from the whole run's maps and statistics, so it
        // tests the reduced run's choice against an independent input.
        if (v.auto_tune) {
            const qp::StrengthSettings tuned = tuned_settings(*whole->maps, expected);
            EXPECT_EQ(run_record.strength.strength, tuned.strength);
            EXPECT_EQ(run_record.strength.adaptive_range, tuned.adaptive_range);
        }
        // Auto-tune alone is enough for the factors to be expected, even in rows where temporal is
        // off.
        if (v.temporal || v.auto_tune) {
            EXPECT_EQ(run_record.temporal_factors,
                      qp::temporal_factors(*whole->maps, expected.mean_d));
        }
        if (v.epsilon > 0.0f) {
            // GOP control over the whole run's frames, as Pass 2 feeds it.
            qp::FramePlanner planner(*whole->maps, 0.15f, {});
            GopController gop(v.epsilon, 12);
            ASSERT_EQ(run_record.gop_states.size(), plan.segment_count());
            // Declared outside the loop so that each frame is fed once across all segments. With
            // starts at 0, 25 and 50, the first turn feeds nothing, the second frames 0 to 24 and
            // the third 25 to 49.
            std::uint64_t frame = 0;
            for (std::uint32_t i = 0; i < plan.segment_count(); ++i) {
                for (; frame < run_record.segments[i].first_frame; ++frame)
                    gop.decide(static_cast<std::uint32_t>(frame), planner.next_frame().frame_mean);
                // Taken before the segment's own first frame is decided, which is the state an
                // encoder starting at that segment has to continue from. Frames after the last
                // segment's start are not needed.
                const GopController::State state = gop.state();
                // Compared exactly, with no tolerance: a running mean that is slightly off could
                // tip a later key frame decision.
                EXPECT_EQ(run_record.gop_states[i].running_mean, state.running_mean) << i;
                EXPECT_EQ(run_record.gop_states[i].mean_samples, state.mean_samples) << i;
                EXPECT_EQ(run_record.gop_states[i].since_key, state.since_key) << i;
                EXPECT_EQ(run_record.gop_states[i].mean_sum.count, state.mean_sum.count) << i;
            }
        }
    }
}

}  // namespace
}  // namespace vantor::pipeline
