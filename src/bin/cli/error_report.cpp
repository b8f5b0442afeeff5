/*
 * Turns an Error into the printed report: the top message first, then the causes, each laid out by
 * one helper that splits text at newlines. The string grows in place, and an error without causes
 * ends after its first part.
 */
#include "bin/cli/error_report.hpp"

#include <string_view>

#include <fmt/format.h>

namespace vantor::cli {
namespace {

// Appends `text` after `first_prefix`, starting each further line with
// `continuation`. Empty lines stay empty so the report has no trailing blanks.
void append_entry(std::string& out, std::string_view first_prefix, std::string_view continuation,
                  std::string_view text)
{
    out.append(first_prefix);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (start > 0 && !line.empty())
            out.append(continuation);
        out.append(line);
        out.push_back('\n');
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

}  // namespace

std::string format_error_report(const Error& error)
{
    std::string out = "Error: ";
    out.append(error.message());
    out.push_back('\n');
    const auto& causes = error.causes();
    if (causes.empty())
        return out;

    out.append("\nCaused by:\n");
    if (causes.size() == 1) {
        append_entry(out, "    ", "    ", causes.front());
        return out;
    }
    // The number is padded to five columns and followed by ": ", so the prefix "    0: " is seven
    // characters wide, the same as the blank continuation.
    for (std::size_t n = 0; n < causes.size(); ++n)
        append_entry(out, fmt::format("{:>5}: ", n), "       ", causes[n]);
    return out;
}

}  // namespace vantor::cli
