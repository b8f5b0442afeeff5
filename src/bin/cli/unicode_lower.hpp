// Lower-casing of UTF-8 text by Unicode's default full case mapping (ICU's
// root locale), independent of the process locale: per-code-point mappings,
// the two-code-point mapping of U+0130 (to "i" plus a combining dot) and the
// final-sigma rule. Language-specific rules (Turkish, Lithuanian) are not
// applied. Text that is not well-formed UTF-8 is returned unchanged, so it
// never matches a word.
#pragma once

#include <string>
#include <string_view>

namespace vantor::cli {

std::string to_lower_unicode(std::string_view utf8);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace vantor::cli
