/*
 * Runs the step between the two passes on three small hand-made maps, once with statistics counted
 * in full and once with just a sum, a maximum and the map means, and requires both to reach the
 * same result. The helper decide() builds both inputs from the same values, collects the reported
 * lines and reads the sidecar back, so a test can compare decisions, output lines and file
 * contents. The reference statistics, strength and temporal factors are computed straight from the
 * maps. A second test makes the sidecar impossible to create and expects an error with no line
 * reported.
 */
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/map_sequence.hpp"
#include "pipeline/passes/analysis_pass.hpp"
#include "pipeline/passes/auto_tune.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/run/between_passes.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// These agree with the geometry passed in decide(): 32x24 pixels in blocks of 8 give 4 columns and
// 3 rows. Change them together.
constexpr std::uint16_t kCols = 4;
constexpr std::uint16_t kRows = 3;
constexpr std::uint32_t kMaps = 3;

// Three 4x3 maps: a spread of values, a few large ones, and a flat map.
std::vector<float> run_values()
{
    std::vector<float> values;
    for (std::uint32_t m = 0; m < kMaps; ++m) {
        // The remainder times 0.75 stays within 0 to 7.5, and block 5 gets 20 on top: in map 0
        // that is 35 % 11 = 2, so 1.5 + 20 = 21.5.
        for (std::uint32_t b = 0; b < std::uint32_t{kCols} * kRows; ++b)
            values.push_back(m == 2 ? 1.5f
                                    : static_cast<float>((b * 7 + m * 3) % 11) * 0.75f +
                                          (b == 5 ? 20.0f : 0.0f));
    }
    return values;
}

// The decisions start as an error, so a Decided that was never filled in cannot pass for a
// successful run. The sidecar stays empty when the decision failed.
struct Decided {
    Result<RunDecisions> decisions = Error("not run");
    std::vector<std::string> lines;
    std::string sidecar;
};

// How a whole run calls it (the statistics counted by Pass 1) or the reduce
// of a run in segments (sum and maximum only, the map means kept).
Decided decide(const ConvertSettings& settings, std::span<const float> values, bool counted)
{
    const InMemoryMaps maps(values, kMaps, std::size_t{kCols} * kRows);
    std::vector<float> means;
    // One more frame than maps, because the first frame has no predecessor and so no map.
    UncountedStats uncounted{
        .sum = {}, .d_max = 0.0f, .frames_seen = kMaps + 1, .reused_share = 0.0f};
    std::span<const float> map;
    // Gathers in one read what a reduce has at hand: the running sum and maximum over all values,
    // and one mean per map in map order.
    for (auto reader = maps.read(); reader->next(map);) {
        uncounted.sum.add(map);
        uncounted.d_max = running_max(uncounted.d_max, map);
        means.push_back(map_mean(map));
    }
    Decided decided;
    decided.decisions = decide_between_passes(
        settings,
        Pass1Maps{
            .geometry = RunGeometry{.width = 32,
                                    .height = 24,
                                    .block_size = 8,
                                    .cols = kCols,
                                    .rows = kRows,
                                    .frame_rate_num = 25,
                                    .frame_rate_den = 1},
            .map_count = kMaps,
            .maps = maps,
            .read_status = [] { return success(); },
            .stats = counted ? std::variant<MapStats, UncountedStats>(compute_map_stats(maps))
                             : std::variant<MapStats, UncountedStats>(uncounted),
            .map_means = counted ? nullptr : &means,
        },
        [&decided](const std::string& line) { decided.lines.push_back(line); });
    // The file is read right away, since the next call with the same settings writes to the same
    // path. The settings must name a sidecar path, which is dereferenced here.
    if (decided.decisions.ok())
        decided.sidecar = test::read_file(*settings.dravel_path);
    return decided;
}

TEST(BetweenPasses, a_whole_run_and_a_reduce_decide_the_same_bits_and_lines)
{
    const std::vector<float> values = run_values();
    const InMemoryMaps maps(values, kMaps, std::size_t{kCols} * kRows);
    const MapStats stats = compute_map_stats(maps);
    struct Case {
        bool auto_tune;
        bool temporal;
        std::uint8_t dravel_mode;
    };
    // The four cases pair every combination of auto-tune and temporal with a different mode from 0
    // to 3.
    for (const Case c :
         {Case{false, false, 0}, Case{false, true, 1}, Case{true, false, 2}, Case{true, true, 3}}) {
        const std::string context =
            fmt::format("auto_tune={} temporal={} mode={}", c.auto_tune, c.temporal, c.dravel_mode);
        const test::TempDir dir;
        ConvertSettings settings;
        settings.output = (dir / "out.mp4").string();
        settings.dravel_path = (dir / "out.dravel").string();
        settings.auto_tune = c.auto_tune;
        settings.temporal = c.temporal;
        settings.dravel_mode = c.dravel_mode;
        // The same path for both: the "Written:" line names it.
        const Decided whole = decide(settings, values, true);
        const Decided segments = decide(settings, values, false);
        ASSERT_TRUE(whole.decisions.ok()) << context << ": " << whole.decisions.error().message();
        ASSERT_TRUE(segments.decisions.ok())
            << context << ": " << segments.decisions.error().message();
        const RunDecisions& w = whole.decisions.value();
        const RunDecisions& s = segments.decisions.value();

        // Comparing bytes is stricter than comparing floats: it also tells 0 from -0, so the two
        // ways must round identically.
        EXPECT_EQ(std::memcmp(&w.stats, &stats, sizeof stats), 0) << context;
        EXPECT_EQ(std::memcmp(&s.stats, &stats, sizeof stats), 0) << context;
        EXPECT_EQ(whole.sidecar, segments.sidecar) << context;
        // Without this, two empty files would satisfy the comparison above.
        EXPECT_FALSE(whole.sidecar.empty()) << context;

        // The strength is auto-tune's rule over every value, or the command line's.
        const qp::StrengthSettings expected =
            c.auto_tune ? tuned_settings(maps, stats) : configured_strength(settings);
        for (const RunDecisions* d : {&w, &s}) {
            EXPECT_EQ(d->strength.strength, expected.strength) << context;
            EXPECT_EQ(d->strength.adaptive_range, expected.adaptive_range) << context;
            // Auto-tune switches the temporal part on by itself, as in the third case, where the
            // temporal setting is false.
            EXPECT_EQ(d->strength.temporal, c.auto_tune || c.temporal) << context;
        }
        const std::vector<float> factors = c.auto_tune || c.temporal
                                               ? qp::temporal_factors(maps, stats.mean_d)
                                               : std::vector<float>{};
        EXPECT_EQ(w.temporal_factors, factors) << context;
        EXPECT_EQ(s.temporal_factors, factors) << context;

        // The reduce shows the summary a whole run's Pass 1 showed, first;
        // everything after it is the same.
        ASSERT_FALSE(segments.lines.empty()) << context;
        EXPECT_EQ(segments.lines.front(),
                  analysis_summary_line(kMaps + 1, stats, dravel::InterlaceMode::off, 0.0f))
            << context;
        // Dropping the summary line leaves the lines both ways share. The check for an empty list
        // above keeps front() and begin() + 1 valid.
        EXPECT_EQ(std::vector<std::string>(segments.lines.begin() + 1, segments.lines.end()),
                  whole.lines)
            << context;
        ASSERT_FALSE(whole.lines.empty()) << context;
        EXPECT_EQ(whole.lines.back().rfind("Auto-tune: ", 0) == 0, c.auto_tune) << context;
    }
}

TEST(BetweenPasses, a_sidecar_that_cannot_be_written_fails_the_run_with_nothing_decided)
{
    const std::vector<float> values = run_values();
    const test::TempDir dir;
    ConvertSettings settings;
    settings.output = (dir / "out.mp4").string();
    // The directory "missing" is never created, so creating a file in it fails.
    settings.dravel_path = (dir / "missing" / "x.dravel").string();
    settings.auto_tune = true;
    for (const bool counted : {true, false}) {
        const Decided decided = decide(settings, values, counted);
        ASSERT_FALSE(decided.decisions.ok()) << counted;
        EXPECT_EQ(decided.decisions.error().message(), "Cannot create: " + *settings.dravel_path)
            << counted;
        // Not even the summary line of the uncounted way may have been reported when the write
        // fails.
        EXPECT_TRUE(decided.lines.empty()) << counted;
    }
}

}  // namespace
}  // namespace vantor::pipeline
