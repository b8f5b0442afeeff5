// Lower-casing of UTF-8 text by Unicode's default full case mapping,
// independent of the process locale: the per-code-point mappings, the
// two-code-point mapping of U+0130 (to "i" plus a combining dot) and the
// final-sigma rule for U+03A3. Language-specific rules (Turkish, Lithuanian)
// are not applied. Any byte string is accepted: bytes that are not part of
// well-formed UTF-8 are copied through unchanged, so they never match a word.
#pragma once

#include <string>
#include <string_view>

namespace vantor::cli {

std::string to_lower_unicode(std::string_view utf8);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace vantor::cli
