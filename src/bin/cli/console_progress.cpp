/*
 * Draws the progress of a pass as one text line that is rewritten in place. begin_pass starts a
 * fresh bar, advance adds frames and redraws at a limited rate, and finish_pass draws a last time
 * and drops the bar; without a bar the latter two do nothing. draw and end_line share line_open_
 * and last_width_, which describe the current line, while render only builds the text.
 */
#include "bin/cli/console_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "common/console.hpp"

namespace vantor::cli {
namespace {

constexpr std::string_view reset_colour = "\x1b[0m";

struct BarColours {
    std::string_view filled;
    std::string_view empty;
};

// Pass 1: cyan on blue; pass 2: green on black.
constexpr BarColours first_pass_colours{"\x1b[36m", "\x1b[34m"};
constexpr BarColours second_pass_colours{"\x1b[32m", "\x1b[30m"};

bool terminal_supports_colour()
{
    // NO_COLOR counts only when it is not empty, so setting it to nothing leaves colours on.
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0')
        return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Cells shown as "#": the whole cells covered, plus a head cell for a partly
// covered one. A total of 0 (unknown length) shows a full bar, as does any
// position at or past the total.
std::size_t filled_cells(std::uint64_t position, std::uint64_t total, std::size_t width)
{
    if (position >= total)
        return width;
    std::uint64_t whole = 0;
    bool partly_covered = position > 0;
    // Since position is below total here, this bound keeps position * width from overflowing. With
    // 40 cells, position 100 of 300 gives 4000 / 300 = 13 whole cells and a remainder, so 14 are
    // shown.
    if (total <= std::numeric_limits<std::uint64_t>::max() / width) {
        whole = position * width / total;
        partly_covered = position * width % total != 0;
    } else {
        whole = position / (total / width);  // beyond any real frame count; cells need not be exact
    }
    // The rounded-down divisor above can overshoot. The limit leaves room for the head cell, so
    // the result never exceeds width and bar_width - filled in render cannot wrap.
    whole = std::min<std::uint64_t>(whole, width - 1);
    return static_cast<std::size_t>(whole) + (partly_covered ? 1 : 0);
}

std::string format_duration(double seconds)
{
    constexpr double cap_s = 99 * 3600 + 59 * 60 + 59;
    // Capped before the cast, because converting a double that does not fit uint32_t is undefined.
    // 3661.2 rounds up to 3662 and shows as 01:01:02.
    const double shown_s = std::ceil(seconds) < cap_s ? std::ceil(seconds) : cap_s;  // NaN too
    const auto whole = static_cast<std::uint32_t>(shown_s);
    return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

}  // namespace

ConsoleProgress::ConsoleProgress()
    : ConsoleProgress(Output{[](std::string_view text) { console::write(text); },
                             [] { return std::chrono::steady_clock::now(); },
                             ::isatty(STDERR_FILENO) == 1, false})
{
    output_.colour = output_.is_terminal && terminal_supports_colour();
}

ConsoleProgress::ConsoleProgress(Output output) : output_(std::move(output)) {}

ConsoleProgress::~ConsoleProgress()
{
    try {
        end_line();
    } catch (...) {
        // A destructor has nobody to report to; the line is merely left open.
    }
}

void ConsoleProgress::begin_pass(int pass, std::uint64_t total)
{
    // Ends the line of a bar whose pass was not finished, so the new one does not overwrite it.
    end_line();
    Bar bar;
    bar.first_pass = pass == 1;
    bar.total = total;
    bar.started = output_.now();
    bar_ = bar;
}

void ConsoleProgress::advance(std::uint64_t frames)
{
    if (!bar_ || frames == 0)
        return;
    Bar& bar = *bar_;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - bar.position;
    bar.position += std::min(frames, room);
    if (!output_.is_terminal)
        return;
    const TimePoint now = output_.now();
    // Skipped frames are already counted in position and show at the next draw. Calls 20 and 40 ms
    // after a draw only add up; one at 60 ms redraws.
    if (bar.last_drawn && now - *bar.last_drawn < min_redraw_interval)
        return;
    draw(bar, now, false);
}

void ConsoleProgress::finish_pass()
{
    if (!bar_)
        return;
    if (output_.is_terminal) {
        draw(*bar_, output_.now(), true);
        end_line();
    }
    bar_.reset();
}

void ConsoleProgress::end_line()
{
    if (!line_open_)
        return;
    // Cleared before the write, so a throwing writer does not make the destructor try again.
    line_open_ = false;
    last_width_ = 0;
    output_.write("\n");
}

void ConsoleProgress::draw(Bar& bar, TimePoint now, bool finished)
{
    std::size_t width = 0;
    std::string text = "\r";
    text += render(bar, now, finished, width);
    // A shorter line than the one it replaces would leave old characters behind.
    if (width < last_width_)
        text.append(last_width_ - width, ' ');
    output_.write(text);
    bar.last_drawn = now;
    line_open_ = true;
    last_width_ = width;
}

std::string ConsoleProgress::render(const Bar& bar, TimePoint now, bool finished,
                                    std::size_t& visible_width) const
{
    // A finished bar is full even when the estimated total was too high.
    const std::uint64_t shown_position =
        finished ? std::max(bar.position, bar.total) : bar.position;
    const std::size_t filled =
        finished ? bar_width : filled_cells(bar.position, bar.total, bar_width);

    const double elapsed_s = std::chrono::duration<double>(now - bar.started).count();
    // Uses the true position, not the shown one: a pass that ends at 290 of an estimated 300 after
    // 10 s shows 300/300 at 29.0/s.
    const double rate = elapsed_s > 0.0 ? static_cast<double>(bar.position) / elapsed_s : 0.0;
    std::string eta = "--:--:--";
    // Going first, this test also keeps the subtraction below from wrapping. 100 of 300 after 4 s
    // is 25/s, so the remaining 200 show 00:00:08.
    if (finished || shown_position >= bar.total)
        eta = format_duration(0.0);
    else if (rate > 0.0)
        eta = format_duration(static_cast<double>(bar.total - bar.position) / rate);

    const std::string head = fmt::format("[Pass {}] ", bar.first_pass ? 1 : 2);
    const std::string tail = fmt::format(" {}/{} frames ({:.1f}/s, ETA {}){}", shown_position,
                                         bar.total, rate, eta, finished ? " done" : "");
    const std::string filled_part(filled, '#');
    const std::string empty_part(bar_width - filled, '-');
    // Counted without the colour codes, since those take no columns; draw pads by this width.
    visible_width = head.size() + bar_width + tail.size();

    if (!output_.colour)
        return head + filled_part + empty_part + tail;
    const BarColours& colours = bar.first_pass ? first_pass_colours : second_pass_colours;
    std::string text = head;
    if (!filled_part.empty())
        text.append(colours.filled).append(filled_part).append(reset_colour);
    if (!empty_part.empty())
        text.append(colours.empty).append(empty_part).append(reset_colour);
    return text + tail;
}

}  // namespace vantor::cli
