#include "common/float_text.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace vantor {

std::string shortest_float_text(float value)
{
    // {fmt} finds the shortest round-trip digits; it only chooses exponent
    // notation for very large or small magnitudes, which is undone here.
    std::string text = fmt::format("{}", value);
    const auto e = text.find('e');
    if (e == std::string::npos)
        return text;

    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    // digits without the point; the point sits after `point` digits
    std::string digits;
    int point = 0;
    const auto dot = mantissa.find('.');
    if (dot == std::string::npos) {
        digits = mantissa;
        point = static_cast<int>(mantissa.size());
    } else {
        digits = mantissa.substr(0, dot) + mantissa.substr(dot + 1);
        point = static_cast<int>(dot);
    }
    point += exponent;

    std::string result = sign;
    if (point <= 0) {
        result += "0.";
        result.append(static_cast<std::size_t>(-point), '0');
        result += digits;
    } else if (point >= static_cast<int>(digits.size())) {
        result += digits;
        result.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        result += digits.substr(0, static_cast<std::size_t>(point));
        result += '.';
        result += digits.substr(static_cast<std::size_t>(point));
    }
    return result;
}

}  // namespace vantor
