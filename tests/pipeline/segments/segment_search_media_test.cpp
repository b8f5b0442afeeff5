// A --target run's segments: each encoded at the CRF its search settles on,
// the kept encode being the one the search measured (never made again), its
// score the output's own, the trials' files gone; bounds that cannot reach
// the target keep the best encode and say so; the bytes do not depend on how
// many segments run at once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/measure/measure_output.hpp"
#include "pipeline/pass1_test_support.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/segment_encode.hpp"
#include "pipeline/segments/segment_search.hpp"
#include "pipeline/segments/segment_steps.hpp"
#include "pipeline/segments/segmented_run.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

// Builds the settings the step-by-step and whole-run tests share. The goal carries the metric, the
// score to reach and the lowest and highest CRF a search may try, in that order in the braces the
// tests pass.
ConvertSettings target_settings(const std::filesystem::path& input,
                                const std::filesystem::path& output, const char* encoder,
                                const target::QualityTarget& goal)
{
    ConvertSettings s;
    s.input = input.string();
    s.output = output.string();
    s.encoder_name = encoder;
    // The std::string makes this a comparison of the text; two const char pointers would compare
    // addresses.
    s.crf = std::string(encoder) == "libx264" ? 23 : 35;
    s.encoder_threads = 1;
    s.target = goal;
    return s;
}

// What run_steps read back from the work folder. An entry of searches and the entry of pieces at
// the same index belong to the same segment, and the index is the segment's number only when no
// segment was left out, so the tests check the size before indexing.
struct SteppedRun {
    Plan plan;
    std::vector<SegmentSearch> searches;
    std::vector<Piece> pieces;
};

// Plans, analyses, reduces and encodes every segment in `work`, keeping what
// each search left behind, then joins.
SteppedRun run_steps(const WorkDir& work, const ConvertSettings& settings, std::uint32_t segments)
{
    // The checks in this function are EXPECT and not ASSERT because a gtest ASSERT returns without
    // a value, which a function returning SteppedRun cannot do. Failures are recorded and the
    // callers stop on the sizes.
    SteppedRun out;
    auto made = make_plan(work, PlanRequest{.program_version = "1.0",
                                            .arguments = {},
                                            .directory = {},
                                            .settings = settings,
                                            .segments_wanted = segments});
    EXPECT_TRUE(made.ok()) << made.error().message();
    // Without a plan there is nothing to step through; the empty result then fails the caller's
    // size checks.
    if (!made)
        return out;
    out.plan = made->plan;
    test::NoProgress progress;
    const auto ignore = [](const std::string&) {};
    // Every segment is analysed before the one reduce, and the reduce comes before the first
    // encode: encode_step refuses to run while the reduce is missing.
    for (std::uint32_t i = 0; i < out.plan.segment_count(); ++i)
        EXPECT_TRUE(analyse_step(work, out.plan, settings, i, progress).ok());
    EXPECT_TRUE(reduce_step(work, out.plan, settings, ignore).ok());
    for (std::uint32_t i = 0; i < out.plan.segment_count(); ++i) {
        auto step = encode_step(work, out.plan, settings, i, progress);
        EXPECT_TRUE(step.ok()) << step.error().message();
        // Both records are read from the folder after the step, so they are what the step stored
        // and not values held in memory. Each result has two layers: the read may fail, or succeed
        // and hold no record.
        auto search = read_segment_search(work, out.plan, i);
        auto piece = read_piece(work, out.plan, i);
        EXPECT_TRUE(search.ok() && search->has_value() && piece.ok() && piece->has_value());
        // Pushed together or not at all, which keeps the two vectors in step when one record is
        // absent.
        if (search && search->has_value() && piece && piece->has_value()) {
            out.searches.push_back(**search);
            out.pieces.push_back(**piece);
        }
    }
    auto joined = join_step(work, out.plan, settings);
    EXPECT_TRUE(joined.ok()) << joined.error().message();
    return out;
}

// Runs each case step by step, then checks three things against each other: the trials the search
// recorded, the piece that was kept, and a fresh measurement of the joined output.
TEST(SegmentSearch, keeps_the_measured_encode_that_reaches_the_target_with_the_fewest_bits)
{
    const test::QuietFfmpegLog quiet;
    const auto clip = test::keyed_cut_clip_with_audio();
    struct Case {
        const char* what;
        const char* encoder;
        const char* extension;
        std::uint32_t segments;
        target::QualityTarget goal;
    };
    const Case cases[] = {
        {"x264, PSNR, one segment",
         "libx264",
         "mp4",
         1,
         {metrics::Metric::psnr_y, 36.0, 0.0, 51.0}},
        {"x264, SSIM, three segments",
         "libx264",
         "mkv",
         3,
         {metrics::Metric::ssim_y, 0.95, 10.0, 45.0}},
        {"AV1, PSNR, two segments",
         "libaom-av1",
         "mkv",
         2,
         {metrics::Metric::psnr_y, 34.0, 10.0, 63.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir dir;
        const ConvertSettings settings =
            target_settings(clip, dir / (std::string("out.") + c.extension), c.encoder, c.goal);
        const WorkDir work((dir / "work").string());
        const SteppedRun run = run_steps(work, settings, c.segments);
        ASSERT_EQ(run.searches.size(), run.plan.segment_count());
        // The counts above could agree and still be too small, as after a failed plan, so the
        // number of segments is also tied to what the case asked for.
        ASSERT_EQ(run.plan.segment_count(), c.segments);

        for (std::uint32_t i = 0; i < run.plan.segment_count(); ++i) {
            const SegmentSearch& search = run.searches[i];
            // kept is an index into trials, so it has to be in range before kept_trial() is used.
            ASSERT_LT(search.kept, search.trials.size());
            const target::Trial& kept = search.kept_trial();
            EXPECT_TRUE(search.reached) << "segment " << i;
            EXPECT_GE(kept.score, c.goal.value) << "segment " << i;
            // The piece is the kept trial's encode itself.
            EXPECT_EQ(kept.bits, run.pieces[i].bytes * 8) << "segment " << i;
            // The kept encode only has to be the smallest among the trials made. With passing
            // trials of 9000 and 8000 bits, the one of 8000 must be kept; a trial below the target
            // may be smaller still. The kept trial meets itself here, hence GE and not GT.
            for (const target::Trial& t : search.trials) {
                EXPECT_GE(t.crf, c.goal.min_crf);
                EXPECT_LE(t.crf, c.goal.max_crf);
                if (t.score >= c.goal.value) {
                    EXPECT_GE(t.bits, kept.bits) << "a cheaper passing encode at " << t.crf;
                }
            }
            // Trial files are numbered by segment and by trial, so each pair is looked up, the
            // kept trial's included: its encode must no longer lie under a trial name.
            for (std::uint32_t k = 0; k < search.trials.size(); ++k) {
                EXPECT_FALSE(std::filesystem::exists(work.segment_trial_video(i, k)));
                EXPECT_FALSE(std::filesystem::exists(work.segment_trial_piece(i, k)));
            }
        }

        // Measured on the written output, the score is the search's: for one
        // segment the very same number, for more at least the target.
        auto whole = measure_output(settings.input, settings.output, c.goal.metric);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        if (run.plan.segment_count() == 1)
            EXPECT_DOUBLE_EQ(whole->summary.mean, run.searches[0].kept_trial().score);
        else
            EXPECT_GE(whole->summary.mean, c.goal.value);
        // The report's whole-output score is pooled from the kept encodes'
        // frames; PSNR and SSIM score each frame alone, so it is the score of
        // the written file to the printed digit.
        const std::string text = test::read_file(dir / "out.target.txt");
        // SSIM is printed to four decimals and PSNR to two, so a mean of 0.95126 is looked for as
        // 0.9513 and one of 36.127 as 36.13.
        const std::string printed = c.goal.metric == metrics::Metric::ssim_y
                                        ? fmt::format("{:.4f}", whole->summary.mean)
                                        : fmt::format("{:.2f}", whole->summary.mean);
        // The leading space keeps 36.13 from matching the tail of 136.13, and the words after it
        // tie the number to the pooled score and not to a segment's row.
        EXPECT_NE(text.find(" " + printed + ", pooled from the score of every frame"),
                  std::string::npos)
            << text << "\nmeasured on the file: " << printed;
    }
}

// A PSNR of 90 cannot be reached at CRF 30 to 33. A lower CRF means higher quality, so the best
// encode within the bounds is the one at 30, and the run still joins and writes its output.
TEST(SegmentSearch, a_target_out_of_reach_keeps_the_best_encode_within_the_bounds)
{
    const test::QuietFfmpegLog quiet;
    const test::TempDir dir;
    const ConvertSettings settings =
        target_settings(test::keyed_cut_clip(), dir / "out.mp4", "libx264",
                        {metrics::Metric::psnr_y, 90.0, 30.0, 33.0});
    const WorkDir work((dir / "work").string());
    const SteppedRun run = run_steps(work, settings, 1);
    ASSERT_EQ(run.searches.size(), 1u);
    const SegmentSearch& search = run.searches[0];
    EXPECT_FALSE(search.reached);
    EXPECT_DOUBLE_EQ(search.kept_trial().crf, 30.0);
    EXPECT_TRUE(std::filesystem::exists(settings.output));
}

TEST(SegmentSearch, segment_times_come_from_the_encode_when_the_input_has_only_decoding_times)
{
    // AVI packets carry decoding times and no presentation times: the report
    // must still place the segment and give its bit rate.
    const test::QuietFfmpegLog quiet;
    // 50 frames at 25 per second last 2 s, the length the report's row is checked against below.
    const std::filesystem::path avi = test::media_fixture(
        "search_src_2s_160x120.avi", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                      "-frames:v", "50", "-c:v", "libx264", "-g", "25"});
    const test::TempDir dir;
    const ConvertSettings settings = target_settings(avi, dir / "out.mp4", "libx264",
                                                     {metrics::Metric::psnr_y, 36.0, 0.0, 51.0});
    const WorkDir work((dir / "work").string());
    const SteppedRun run = run_steps(work, settings, 1);
    ASSERT_EQ(run.searches.size(), 1u);
    const std::string text = test::read_file(dir / "out.target.txt");
    // Looks for the line whose first column is 0, the segment's number, and steps over the
    // newline. If there is no such line, npos + 1 wraps to 0 and row is the whole text, so the
    // scan below decides.
    const std::string row = text.substr(text.find("\n0\t") + 1);
    double start_s = -1.0;
    double seconds = -1.0;
    double kbit_s = -1.0;
    // The two starred fields are read and dropped and do not count towards the result, so a full
    // match returns 3. The values start at -1 so that an unread one cannot pass for a time or a
    // rate.
    ASSERT_EQ(std::sscanf(row.c_str(), "0\t%lf\t%lf\t%*s\t%*s\t%lf", &start_s, &seconds, &kbit_s),
              3)
        << text;
    EXPECT_DOUBLE_EQ(start_s, 0.0) << text;
    EXPECT_NEAR(seconds, 2.0, 0.05) << text;
    // Bits over seconds over 1000: 500000 bits in 2 s are 250 kbit/s. The seconds are the row's
    // own, so this checks that its columns agree with each other and with the kept trial.
    const double expected_kbit_s =
        static_cast<double>(run.searches[0].kept_trial().bits) / seconds / 1000.0;
    EXPECT_NEAR(kbit_s, expected_kbit_s, 0.1) << text;
}

TEST(SegmentSearch, the_output_does_not_depend_on_how_many_segments_run_at_once)
{
    const test::QuietFfmpegLog quiet;
    const test::TempDir dir;
    std::vector<std::string> outputs;
    // Three segments, run first one at a time and then all three at once. Apart from jobs, only
    // the name of the output differs.
    for (const std::uint32_t jobs : {1u, 3u}) {
        ConvertSettings settings = target_settings(
            test::keyed_cut_clip_with_audio(), dir / ("jobs" + std::to_string(jobs) + ".mp4"),
            "libx264", {metrics::Metric::psnr_y, 36.0, 0.0, 51.0});
        settings.temp_dir = dir.path().string();
        test::NoProgress progress;
        const Status status = run_segmented(
            SegmentedRunRequest{
                .settings = settings, .jobs = jobs, .segments = 3, .program_version = "test"},
            progress);
        ASSERT_TRUE(status.ok()) << status.error().message();
        outputs.push_back(test::read_file(settings.output));
    }
    // Two empty files would also be equal. A failed run has already left the test from inside the
    // loop, so both entries exist here.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
}  // namespace vantor::pipeline
