#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bin/cli/unicode_lower.hpp"

namespace vantor::cli {
namespace {

TEST(ToLowerUnicode, maps_letters_of_every_script_and_leaves_the_rest)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AV1 Libaom-AV1 DECAY", "av1 libaom-av1 decay"},
        {"0123 !@#[]`{}~", "0123 !@#[]`{}~"},
        {"\u00C0\u00C9\u00CE\u00D5\u00DC\u00DE", "\u00E0\u00E9\u00EE\u00F5\u00FC\u00FE"},
        {"\u00D7\u00DF", "\u00D7\u00DF"},              // multiplication sign, sharp s
        {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},  // alternating pairs
        {"\u0178", "\u00FF"},                          // Y with diaeresis, far delta
        {"\u0410\u0411\u0416\u042F\u0401", "\u0430\u0431\u0436\u044F\u0451"},  // Cyrillic
        {"\u0391\u0392\u0393", "\u03B1\u03B2\u03B3"},
        {"\uFF21\uFF36\uFF11", "\uFF41\uFF56\uFF11"},      // full-width A V 1
        {"\u212A", "k"},                                   // Kelvin sign
        {"\u2126", "\u03C9"},                              // Ohm sign
        {"\u0130", "i\u0307"},                             // the one two-code-point mapping
        {"\U00010400\U0001E900", "\U00010428\U0001E922"},  // Deseret, Adlam (4-byte forms)
        {"\u1E9E", "\u00DF"},                              // capital sharp s
    };
    for (const auto& [text, lowered] : cases)
        EXPECT_EQ(to_lower_unicode(text), lowered) << text;
}

TEST(ToLowerUnicode, capital_sigma_takes_its_final_form_only_at_the_end_of_a_word)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},      // word end
        {"\u039F\u0394\u039F\u03A3 X", "\u03BF\u03B4\u03BF\u03C2 x"},  // then a space
        {"\u03A3\u039F", "\u03C3\u03BF"},                              // word start
        {"\u03A3", "\u03C3"},                                          // alone
        {"A\u03A3B", "a\u03C3b"},                                      // inside
        {"A'\u03A3", "a'\u03C2"},                                      // apostrophe is skipped
        {"A\u03A3\u0301", "a\u03C2\u0301"},                            // combining mark after
        {"A\u03A3\u0301B", "a\u03C3\u0301b"},                          // ... then a letter
        {"1\u03A3", "1\u03C3"},                                        // digits are not cased
    };
    for (const auto& [text, lowered] : cases)
        EXPECT_EQ(to_lower_unicode(text), lowered) << text;
}

TEST(ToLowerUnicode, returns_text_that_is_not_utf8_unchanged)
{
    const std::vector<std::string> cases = {
        "A\xFF"
        "B",
        "\xC3",  // truncated two-byte form
        "\xC3"
        "A",                 // lead byte followed by ASCII
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\x80",      // overlong three-byte form
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\x80\x80\xC3\x80",  // stray continuations before a valid capital A grave
    };
    for (const auto& text : cases)
        EXPECT_EQ(to_lower_unicode(text), text);
    EXPECT_EQ(to_lower_unicode(std::string("N\0L", 3)), std::string("n\0l", 3));
}

TEST(IsValidUtf8, accepts_well_formed_text_only)
{
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("caf\u00e9 \u20AC \U0001F600 \U0010FFFF"));
    for (const std::string bad : {"\xFF", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80", "\x80", "ok\xE2\x82"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace vantor::cli
