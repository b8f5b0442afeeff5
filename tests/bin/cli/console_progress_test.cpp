/*
 * Drives ConsoleProgress through a fake console that stores every write and whose clock moves only
 * when a test says so, which makes the drawn lines and their timing exactly comparable. A pass
 * goes through begin_pass, then advance with a number of new frames, then finish_pass or end_line.
 * Each drawing of the bar is one write starting with a carriage return, and the newline that
 * leaves the bar is a write of its own; the tests count entries on that basis.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bin/cli/console_progress.hpp"

namespace vantor::cli {
namespace {

using namespace std::chrono_literals;

// Collects what the sink writes and lets the test move the clock.
class FakeConsole {
public:
    // Both callbacks capture this, so the console must outlive the ConsoleProgress that uses it.
    // The tests declare the console first for that reason: the destructor of the progress object
    // may still write a newline.
    ConsoleProgress::Output output(bool is_terminal = true, bool colour = false)
    {
        return {[this](std::string_view text) { writes.emplace_back(text); },
                [this] { return now; }, is_terminal, colour};
    }

    void wait(std::chrono::milliseconds duration) { now += duration; }

    std::vector<std::string> writes;
    // Starting away from zero exposes a rate measured from the clock's origin: 50 frames in 2 s
    // are 25.0/s only when time counts from begin_pass.
    ConsoleProgress::TimePoint now{std::chrono::seconds(1000)};
};

// The expected bar of 40 cells without colour. filled must not exceed 40, as the subtraction is
// unsigned and would wrap to a huge length.
std::string bar(std::size_t filled)
{
    return std::string(filled, '#') + std::string(40 - filled, '-');
}

TEST(ConsoleProgress, draws_nothing_when_not_a_terminal)
{
    FakeConsole console;
    {
        // Colour is switched on although the output is no terminal, to show that it does not cause
        // drawing by itself.
        ConsoleProgress progress(console.output(false, true));
        progress.begin_pass(1, 3);
        for (int i = 0; i < 5; ++i) {
            console.wait(1s);
            progress.advance(1);
        }
        progress.begin_pass(2, 5);
        progress.advance(1);
        progress.end_line();
    }  // also no newline from the destructor
    EXPECT_TRUE(console.writes.empty());
}

TEST(ConsoleProgress, renders_position_total_rate_and_remaining_time)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(1, 100);
    console.wait(2s);
    progress.advance(50);
    ASSERT_EQ(console.writes.size(), 1u);
    // 50 frames in 2 s give 25.0/s, and the 50 left take another 2 s. Half of 40 cells is exactly
    // 20, so no head cell is added.
    EXPECT_EQ(console.writes[0], "\r[Pass 1] " + bar(20) + " 50/100 frames (25.0/s, ETA 00:00:02)");

    console.wait(1000ms);
    progress.advance(1);
    ASSERT_EQ(console.writes.size(), 2u);
    // 51 of 100 covers 20.4 cells: 20 whole ones and a head cell.
    EXPECT_EQ(console.writes[1], "\r[Pass 1] " + bar(21) + " 51/100 frames (17.0/s, ETA 00:00:03)");
}

TEST(ConsoleProgress, first_frame_shows_a_head_cell_and_unknown_rate_shows_no_eta)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(2, 1000);
    progress.advance(1);  // no time has passed: no rate yet
    ASSERT_EQ(console.writes.size(), 1u);
    EXPECT_EQ(console.writes[0], "\r[Pass 2] " + bar(1) + " 1/1000 frames (0.0/s, ETA --:--:--)");
}

TEST(ConsoleProgress, redraws_at_most_twenty_times_per_second)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(1, 5000);
    for (int i = 0; i < 1000; ++i) {
        progress.advance(1);
        console.wait(1ms);
    }
    // One second of frames every millisecond: drawn at 0, 50, ..., 950 ms.
    EXPECT_EQ(console.writes.size(), 20u);

    console.writes.clear();
    progress.advance(1);  // 50 ms after the last drawing
    // One millisecond short of the 50 ms interval, so the second advance must not draw.
    console.wait(49ms);
    progress.advance(1);
    EXPECT_EQ(console.writes.size(), 1u);
}

TEST(ConsoleProgress, redraws_only_when_the_position_changes)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(1, 10);
    EXPECT_TRUE(console.writes.empty());  // nothing before the first frame
    // The position jumps to the total, yet the rate still uses the frames really counted: 10 in
    // 1.01 s is 9.9/s, where 100 would give 99.0/s.
    console.wait(1s);
    // Enough time has passed for a drawing, so only the unchanged position holds it back.
    progress.advance(0);
    EXPECT_TRUE(console.writes.empty());
    progress.advance(1);
    console.wait(1s);
    progress.advance(0);
    EXPECT_EQ(console.writes.size(), 1u);
}

TEST(ConsoleProgress, finished_bar_is_drawn_full_with_done_and_left_on_its_own_line)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(2, 100);
    console.wait(1s);
    progress.advance(10);
    console.wait(10ms);  // within the redraw interval: finishing draws regardless
    progress.finish_pass();
    ASSERT_EQ(console.writes.size(), 3u);
    // The estimate was high; the finished bar is full anyway.
    EXPECT_EQ(console.writes[1],
              "\r[Pass 2] " + bar(40) + " 100/100 frames (9.9/s, ETA 00:00:00) done");
    EXPECT_EQ(console.writes[2], "\n");

    // The sink holds no bar afterwards.
    progress.advance(1);
    progress.finish_pass();
    EXPECT_EQ(console.writes.size(), 3u);
}

TEST(ConsoleProgress, position_may_pass_the_total)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(1, 0);  // no estimate
    console.wait(1s);
    progress.advance(5);
    progress.finish_pass();
    ASSERT_EQ(console.writes.size(), 3u);
    // A total of 0 must not lead to a division by zero: the bar counts as full and no time
    // remains. The position is shown as counted, not cut down to the total, and finishing keeps it
    // at 5.
    EXPECT_EQ(console.writes[0], "\r[Pass 1] " + bar(40) + " 5/0 frames (5.0/s, ETA 00:00:00)");
    EXPECT_EQ(console.writes[1],
              "\r[Pass 1] " + bar(40) + " 5/0 frames (5.0/s, ETA 00:00:00) done");
}

TEST(ConsoleProgress, finish_or_advance_without_an_active_pass_does_nothing)
{
    FakeConsole console;
    {
        ConsoleProgress progress(console.output());
        progress.finish_pass();
        progress.advance(3);
        progress.end_line();
        progress.begin_pass(1, 2);
        progress.finish_pass();
        const std::size_t after_first_finish = console.writes.size();
        EXPECT_EQ(after_first_finish, 2u);  // the full bar and its newline
        progress.finish_pass();
        progress.advance(1);
        EXPECT_EQ(console.writes.size(), after_first_finish);
    }
    EXPECT_EQ(console.writes.size(), 2u);  // the destructor adds nothing after a finished bar
}

TEST(ConsoleProgress, an_interrupted_bar_stays_and_the_next_text_starts_below_it)
{
    FakeConsole console;
    {
        ConsoleProgress progress(console.output());
        progress.begin_pass(1, 10);
        progress.advance(1);
        progress.begin_pass(2, 10);  // replaces the first bar, which stays as drawn
        ASSERT_EQ(console.writes.size(), 2u);
        EXPECT_EQ(console.writes[1], "\n");
        // Drawn at once although the clock has not moved in this test: begin_pass also restarts
        // the redraw interval.
        progress.advance(1);
        progress.end_line();
        // The second call writes nothing, because the first one has already closed the bar. That
        // leaves two bars and two newlines.
        progress.end_line();
        ASSERT_EQ(console.writes.size(), 4u);
        EXPECT_EQ(console.writes[3], "\n");
        progress.begin_pass(1, 10);
        progress.advance(1);
    }
    ASSERT_EQ(console.writes.size(), 6u);
    EXPECT_EQ(console.writes[5], "\n");  // from the destructor
}

TEST(ConsoleProgress, a_shorter_line_blanks_what_the_longer_one_left)
{
    FakeConsole console;
    ConsoleProgress progress(console.output());
    progress.begin_pass(1, 100000);
    console.wait(1s);
    progress.advance(2000);  // 2000.0/s
    console.wait(1000s);
    // 2001 frames in 1001 s print as 2.0 instead of 2000.0. The other fields keep their width, so
    // the line is exactly three characters shorter. A carriage return moves the cursor without
    // erasing, hence the padding with blanks.
    progress.advance(1);  // about 2.0/s: three characters shorter
    ASSERT_EQ(console.writes.size(), 2u);
    EXPECT_EQ(console.writes[1].size(), console.writes[0].size());
    EXPECT_EQ(console.writes[1].substr(console.writes[1].size() - 3), "   ");
}

TEST(ConsoleProgress, colours_follow_the_pass_style_only_when_supported)
{
    FakeConsole console;
    ConsoleProgress progress(console.output(true, true));
    progress.begin_pass(1, 4);
    progress.advance(2);
    progress.finish_pass();
    progress.begin_pass(2, 4);
    progress.advance(2);
    // The writes are the half bar, the finished bar, its newline and the half bar of pass 2, which
    // is why the second pass is looked up at index 3.
    ASSERT_EQ(console.writes.size(), 4u);
    EXPECT_EQ(console.writes[0], "\r[Pass 1] \x1b[36m" + std::string(20, '#') + "\x1b[0m\x1b[34m" +
                                     std::string(20, '-') +
                                     "\x1b[0m 2/4 frames (0.0/s, ETA --:--:--)");
    EXPECT_NE(console.writes[1].find("\x1b[36m" + std::string(40, '#') + "\x1b[0m 4/4"),
              std::string::npos);
    EXPECT_EQ(console.writes[1].find("\x1b[34m"), std::string::npos);  // no empty part left
    EXPECT_NE(
        console.writes[3].find("[Pass 2] \x1b[32m" + std::string(20, '#') + "\x1b[0m\x1b[30m"),
        std::string::npos);

    FakeConsole plain;
    ConsoleProgress uncoloured(plain.output(true, false));
    uncoloured.begin_pass(1, 4);
    uncoloured.advance(2);
    uncoloured.finish_pass();
    for (const auto& text : plain.writes)
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

}  // namespace
}  // namespace vantor::cli
