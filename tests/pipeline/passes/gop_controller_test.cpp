#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/passes/gop_controller.hpp"

namespace vantor::pipeline {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Submits the frame means in order, as the encoder does, and returns the
// verdicts; frames_submitted counts the frames before each one.
std::vector<bool> run(GopController& gop, const std::vector<float>& means,
                      std::uint32_t already_submitted = 0)
{
    std::vector<bool> forced;
    std::uint32_t submitted = already_submitted;
    for (float g : means)
        forced.push_back(gop.decide(submitted++, g));
    return forced;
}

TEST(GopController, off_for_non_positive_or_nan_epsilon)
{
    for (float epsilon : {0.0f, -2.0f, kNaN}) {
        SCOPED_TRACE(testing::Message() << "epsilon " << epsilon);
        GopController gop(epsilon, 1);
        EXPECT_FALSE(gop.enabled());
        // Not even the first frame or a kmax of 1 forces anything.
        EXPECT_EQ(run(gop, {0.0f, 10.0f, 10.0f, 500.0f}), std::vector<bool>(4, false));
        EXPECT_EQ(gop.running_mean(), 0.0f);
        EXPECT_EQ(gop.mean_samples(), 0u);
        EXPECT_EQ(gop.since_key(), 0u);
    }
}

TEST(GopController, a_scene_change_is_measured_against_the_running_mean)
{
    GopController gop(2.0f, 300);
    ASSERT_TRUE(gop.enabled());
    EXPECT_EQ(run(gop, {0.0f, 10.0f, 10.0f, 10.0f, 25.0f}),
              (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(gop.running_mean(), 13.75f);
    EXPECT_EQ(gop.mean_samples(), 4u);
    EXPECT_EQ(gop.since_key(), 0u);

    EXPECT_FALSE(gop.decide(5, 10.0f));  // threshold 27.5
    EXPECT_EQ(gop.since_key(), 1u);
    EXPECT_EQ(gop.running_mean(), (10.0f + 13.75f * 4.0f) / 5.0f);
}

TEST(GopController, a_mean_exactly_at_the_threshold_forces)
{
    GopController gop(2.0f, 300);
    EXPECT_EQ(run(gop, {0.0f, 10.0f, 10.0f, 20.0f}), (std::vector<bool>{true, false, false, true}));
    // Just below the threshold is no scene change.
    GopController below(2.0f, 300);
    EXPECT_EQ(run(below, {0.0f, 10.0f, 10.0f, std::nextafter(20.0f, 0.0f)}),
              (std::vector<bool>{true, false, false, false}));
}

TEST(GopController, warm_up_needs_two_positive_means)
{
    // Means that would be scene changes by any ratio are not tested until two
    // positive means are in; zero means do not count towards them.
    GopController gop(2.0f, 300);
    EXPECT_EQ(run(gop, {0.0f, 1.0f, 0.0f, 1000.0f, 1.0e6f}),
              (std::vector<bool>{true, false, false, false, true}));
}

TEST(GopController, the_cap_forces_every_kmax_frames)
{
    struct Case {
        std::uint32_t kmax;
        std::vector<bool> forced;
    };
    const Case cases[] = {
        {3, {true, false, false, true, false, false, true, false, false, true}},
        {2, {true, false, true, false, true, false, true, false, true, false}},
        {1, std::vector<bool>(10, true)},
        {0, std::vector<bool>(10, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kmax " << c.kmax);
        GopController gop(2.0f, c.kmax);
        // A static picture: the first frame has no map, the rest equal means.
        std::vector<float> means(10, 5.0f);
        means[0] = 0.0f;
        EXPECT_EQ(run(gop, means), c.forced);
    }
}

TEST(GopController, drained_frames_only_count_towards_the_cap)
{
    GopController gop(2.0f, 4);
    EXPECT_EQ(run(gop, {0.0f, 8.0f, 12.0f}), (std::vector<bool>{true, false, false}));
    const float mean = gop.running_mean();
    ASSERT_EQ(mean, 10.0f);

    // g = 0 for frames released by the drain: no scene change, no mean update.
    EXPECT_EQ(run(gop, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3),
              (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(gop.running_mean(), mean);
    EXPECT_EQ(gop.mean_samples(), 2u);
    EXPECT_EQ(gop.since_key(), 3u);

    // A drained frame as the very first frame is forced as the first.
    GopController fresh(2.0f, 300);
    EXPECT_TRUE(fresh.decide(0, 0.0f));
    EXPECT_EQ(fresh.mean_samples(), 0u);
}

TEST(GopController, a_nan_mean_never_forces_nor_enters_the_mean)
{
    GopController gop(2.0f, 300);
    run(gop, {0.0f, 10.0f, 10.0f});
    EXPECT_FALSE(gop.decide(3, kNaN));
    EXPECT_EQ(gop.running_mean(), 10.0f);
    EXPECT_EQ(gop.mean_samples(), 2u);
    EXPECT_EQ(gop.since_key(), 3u);
    // A NaN first frame is still forced as the first.
    GopController fresh(2.0f, 300);
    EXPECT_TRUE(fresh.decide(0, kNaN));
}

TEST(GopController, a_fade_in_of_detail_forces_each_frame)
{
    // Means doubling each frame stay above twice the running mean, which
    // only catches up gradually.
    GopController gop(2.0f, 300);
    std::vector<float> means = {0.0f, 10.0f, 20.0f};
    for (int i = 0; i < 12; ++i)
        means.push_back(means.back() * 2.0f);
    const std::vector<bool> forced = run(gop, means);
    ASSERT_EQ(forced.size(), means.size());
    EXPECT_EQ(std::vector<bool>(forced.begin(), forced.begin() + 3),
              (std::vector<bool>{true, false, false}));
    for (std::size_t i = 3; i < forced.size(); ++i)
        EXPECT_TRUE(forced[i]) << "frame " << i << " mean " << means[i];
}

TEST(GopController, a_controller_given_the_state_of_another_decides_as_it_would)
{
    const std::vector<float> means = {0.0f,  10.0f, 12.0f, 9.0f,  40.0f, 11.0f, 0.0f, 10.0f,
                                      35.0f, 9.5f,  10.0f, 30.0f, 10.0f, 10.0f, 10.0f};
    for (std::uint32_t cut = 0; cut <= means.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "carried at frame " << cut);
        GopController whole(2.5f, 4);
        const std::vector<bool> expected = run(whole, means);
        GopController first(2.5f, 4);
        std::vector<bool> forced = run(first, {means.begin(), means.begin() + cut});
        GopController second(2.5f, 4, first.state());
        const std::vector<bool> rest = run(second, {means.begin() + cut, means.end()}, cut);
        forced.insert(forced.end(), rest.begin(), rest.end());
        EXPECT_EQ(forced, expected);
        EXPECT_EQ(second.running_mean(), whole.running_mean());
        EXPECT_EQ(second.since_key(), whole.since_key());
    }
}

TEST(GopController, the_first_frame_is_the_one_with_nothing_submitted_before)
{
    // A controller that starts counting later still forces only at frame 0.
    GopController gop(2.0f, 300);
    EXPECT_FALSE(gop.decide(7, 5.0f));
    EXPECT_TRUE(gop.decide(0, 5.0f));
}

}  // namespace
}  // namespace vantor::pipeline

namespace vantor::pipeline {
namespace {

TEST(GopController, running_mean_stays_exact_over_a_long_run)
{
    // Twenty million frames whose means alternate 47 and 49: the running mean
    // is 48 after every second frame. Updated as a float mean by 1/n, it drifts
    // once rm * n passes 2^24, long before this.
    GopController gop(1000.0f, 0xFFFFFFFFu);
    constexpr std::uint32_t frames = 20'000'000;
    for (std::uint32_t i = 0; i < frames; ++i)
        gop.decide(i, i % 2 == 0 ? 47.0f : 49.0f);
    EXPECT_EQ(gop.mean_samples(), frames);
    EXPECT_EQ(gop.running_mean(), 48.0f);
}

}  // namespace
}  // namespace vantor::pipeline
