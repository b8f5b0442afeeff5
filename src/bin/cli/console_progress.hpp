// Frame progress of the two passes, drawn as one bar line on standard error.
//
// At most one bar exists at a time. It is redrawn in place (carriage return)
// only when its position changed, at most 20 times per second, and always
// when the pass finishes; a finished bar is drawn full, marked "done" and left
// on its own line. Nothing at all is written when the output is not a
// terminal, and colours are used only when the terminal supports them. The
// output, the clock and the terminal facts are injectable so the drawing can
// be checked without a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/passes/progress_sink.hpp"

namespace vantor::cli {

class ConsoleProgress final : public pipeline::ProgressSink {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Output {
        std::function<void(std::string_view)> write;  // gets each redraw as one piece
        std::function<TimePoint()> now;
        bool is_terminal = false;  // false: draw nothing at all
        bool colour = false;       // ANSI colours in the bar
    };

    static constexpr std::chrono::milliseconds min_redraw_interval{50};
    static constexpr std::size_t bar_width = 40;

    // Draws on standard error with the steady clock, when it is a terminal;
    // colours unless TERM is unset or "dumb" or NO_COLOR is set.
    ConsoleProgress();
    explicit ConsoleProgress(Output output);
    // Leaves a bar that is still on the current line there and moves on.
    ~ConsoleProgress() override;

    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    void begin_pass(int pass, std::uint64_t total) override;
    void advance(std::uint64_t frames) override;
    void finish_pass() override;

    // If a bar is drawn on the current line, ends that line so the next text
    // starts below it; the bar stays as last drawn.
    void end_line();

private:
    struct Bar {
        bool first_pass = true;  // style and label of pass 1, else of pass 2
        std::uint64_t total = 0;
        std::uint64_t position = 0;
        TimePoint started;
        std::optional<TimePoint> last_drawn;
    };

    void draw(Bar& bar, TimePoint now, bool finished);
    std::string render(const Bar& bar, TimePoint now, bool finished,
                       std::size_t& visible_width) const;

    Output output_;
    std::optional<Bar> bar_;
    bool line_open_ = false;      // a bar is drawn and its line not yet ended
    std::size_t last_width_ = 0;  // visible width of that drawing
};

}  // namespace vantor::cli
