/*
 * Turns the text form of a curve into points, stopping at the first token that is not two complete
 * numbers around a colon.
 */
#include "quality/curve_text.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

namespace vantor::quality {

namespace {

bool parse_number(std::string_view text, double& out)
{
    // Succeeds only if the number fills the whole text, so "35.2dB", a second colon or an empty
    // half is rejected.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc{} && ptr == end;
}

}  // namespace

Result<std::vector<RatePoint>> parse_curve(std::string_view text)
{
    std::vector<RatePoint> points;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Only the space character separates points, and runs of them are skipped; empty text
        // gives an empty curve, not an error.
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        const std::size_t colon = token.find(':');
        RatePoint point{};
        if (colon == std::string_view::npos || !parse_number(token.substr(0, colon), point.rate) ||
            !parse_number(token.substr(colon + 1), point.quality))
            return Error(fmt::format("Not a RATE:QUALITY point: \"{}\"", token));
        points.push_back(point);
    }
    return points;
}

}  // namespace vantor::quality
