#include "bin/cli/unicode_lower.hpp"

#include <algorithm>
#include <vector>

#include "bin/cli/unicode_case_tables.hpp"

namespace vantor::cli {
namespace {

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_small_sigma = 0x03C2;
constexpr char32_t capital_i_with_dot = 0x0130;
constexpr char32_t combining_dot_above = 0x0307;

// A byte that is not part of well-formed UTF-8 is carried as this base plus
// the byte: outside Unicode, so it has no case and no properties.
constexpr char32_t raw_byte_base = 0x110000;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `pos` with its code point, or 0
// when the bytes there are not one (the ranges of Unicode's table of
// well-formed byte sequences).
std::size_t decode_one(std::string_view text, std::size_t pos, char32_t& code_point)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !is_continuation(at(1)))
            return 0;
        code_point = (char32_t{lead} & 0x1F) << 6 | (at(1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !is_continuation(at(1)) || !is_continuation(at(2)))
            return 0;
        if ((lead == 0xE0 && at(1) < 0xA0) || (lead == 0xED && at(1) > 0x9F))
            return 0;  // overlong form, or a surrogate
        code_point = (char32_t{lead} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (at(2) & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !is_continuation(at(1)) || !is_continuation(at(2)) || !is_continuation(at(3)))
            return 0;
        if ((lead == 0xF0 && at(1) < 0x90) || (lead == 0xF4 && at(1) > 0x8F))
            return 0;  // overlong form, or above U+10FFFF
        code_point = (char32_t{lead} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 |
                     (char32_t{at(2)} & 0x3F) << 6 | (at(3) & 0x3F);
        return 4;
    }
    return 0;
}

std::vector<char32_t> decode(std::string_view text)
{
    std::vector<char32_t> units;
    units.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t code_point = 0;
        const std::size_t length = decode_one(text, pos, code_point);
        if (length == 0) {
            units.push_back(raw_byte_base + static_cast<unsigned char>(text[pos]));
            ++pos;
        } else {
            units.push_back(code_point);
            pos += length;
        }
    }
    return units;
}

void append_utf8(std::string& out, char32_t unit)
{
    const auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    if (unit >= raw_byte_base) {
        out.push_back(byte(unit - raw_byte_base));
    } else if (unit < 0x80) {
        out.push_back(byte(unit));
    } else if (unit < 0x800) {
        out.push_back(byte(0xC0 | unit >> 6));
        out.push_back(byte(0x80 | (unit & 0x3F)));
    } else if (unit < 0x10000) {
        out.push_back(byte(0xE0 | unit >> 12));
        out.push_back(byte(0x80 | (unit >> 6 & 0x3F)));
        out.push_back(byte(0x80 | (unit & 0x3F)));
    } else {
        out.push_back(byte(0xF0 | unit >> 18));
        out.push_back(byte(0x80 | (unit >> 12 & 0x3F)));
        out.push_back(byte(0x80 | (unit >> 6 & 0x3F)));
        out.push_back(byte(0x80 | (unit & 0x3F)));
    }
}

bool in_ranges(std::span<const unicode_tables::CodeRange> ranges, char32_t unit)
{
    const auto next = std::upper_bound(ranges.begin(), ranges.end(), unit,
                                       [](char32_t value, const auto& range) { return value < range.first; });
    return next != ranges.begin() && unit <= std::prev(next)->last;
}

bool is_cased(char32_t unit) { return in_ranges(unicode_tables::cased_ranges, unit); }
bool is_case_ignorable(char32_t unit) { return in_ranges(unicode_tables::case_ignorable_ranges, unit); }

char32_t simple_lower(char32_t unit)
{
    if (unit < 0x80)
        return (unit >= 'A' && unit <= 'Z') ? unit + 32 : unit;
    const auto runs = unicode_tables::lower_runs;
    const auto next = std::upper_bound(runs.begin(), runs.end(), unit,
                                       [](char32_t value, const auto& run) { return value < run.first; });
    if (next == runs.begin())
        return unit;
    const auto& run = *std::prev(next);
    if (unit > run.last || (unit - run.first) % run.stride != 0)
        return unit;
    return static_cast<char32_t>(static_cast<std::int64_t>(unit) + run.delta);
}

// Unicode's Final_Sigma condition: a cased letter before the sigma and none
// after it, looking past case-ignorable characters on both sides.
bool is_final_sigma(const std::vector<char32_t>& units, std::size_t index)
{
    bool cased_before = false;
    for (std::size_t i = index; i-- > 0;) {
        if (is_cased(units[i])) {
            cased_before = true;
            break;
        }
        if (!is_case_ignorable(units[i]))
            break;
    }
    if (!cased_before)
        return false;
    for (std::size_t i = index + 1; i < units.size(); ++i) {
        if (is_cased(units[i]))
            return false;
        if (!is_case_ignorable(units[i]))
            break;
    }
    return true;
}

}  // namespace

std::string to_lower_unicode(std::string_view utf8)
{
    const std::vector<char32_t> units = decode(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit == capital_i_with_dot) {
            append_utf8(out, U'i');
            append_utf8(out, combining_dot_above);
        } else if (unit == capital_sigma) {
            append_utf8(out, is_final_sigma(units, i) ? final_small_sigma : small_sigma);
        } else {
            append_utf8(out, simple_lower(unit));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t code_point = 0;
        const std::size_t length = decode_one(text, pos, code_point);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

}  // namespace vantor::cli
