/*
 * Lower-cases UTF-8 text with ICU, checking first that the input is well formed so that ill-formed
 * bytes come back untouched instead of being replaced.
 */
#include "bin/cli/unicode_lower.hpp"

#include <climits>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace vantor::cli {

bool is_valid_utf8(std::string_view text)
{
    // ICU takes lengths as int32_t; this bound keeps the casts here and in to_lower_unicode from
    // changing the size.
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    // A preflight conversion: ICU reports ill-formed input as an invalid
    // character whatever the buffer size.
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), &status);
    // With no output buffer, valid non-empty text ends in a buffer overflow status, which is
    // therefore not a failure.
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_ARGUMENT_ERROR;
}

std::string to_lower_unicode(std::string_view utf8)
{
    if (!is_valid_utf8(utf8))
        return std::string(utf8);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return lowered;
}

}  // namespace vantor::cli
