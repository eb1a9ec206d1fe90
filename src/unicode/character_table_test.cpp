/*
 * Checks the character table and the UTF-8 codec. Off Windows, the flags and lower casing of the
 * code points are compared with ICU's answers, after a check that both use the same Unicode
 * version. Hand-picked cases then run on every platform. The ICU comparison builds its input with
 * append_utf8, so an encoder error can also surface there as a lower-case mismatch.
 */
#include "unicode/character_table.h"

#include <gtest/gtest.h>

#include "unicode/utf8.h"

#ifndef _WIN32
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

namespace {

#ifndef _WIN32
// The table must say what ICU says, for every code point; when Debian's ICU moves
// to a new Unicode version this fails until the table is generated again.
TEST(CharacterTable, AgreesWithIcuOnEveryCodePoint) {
    UVersionInfo version;
    char icu_version[U_MAX_VERSION_STRING_LENGTH];
    u_getUnicodeVersion(version);
    u_versionToString(version, icu_version);
    // A fatal assertion, so a version difference ends the test with one clear message instead of a
    // run of code point mismatches.
    ASSERT_EQ(character_table_version(), icu_version)
        << "regenerate it: cmake --build <build folder> --target character_table";
    int mismatches = 0;
    // The cap keeps a badly wrong table from flooding the log. One code point can add two
    // mismatches, so the count may end at 11.
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        const int8_t category = u_charType(UChar32(c));
        const bool other_or_separator_icu =
            category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_SURROGATE ||
            category == U_PRIVATE_USE_CHAR || category == U_UNASSIGNED ||
            category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
            category == U_PARAGRAPH_SEPARATOR;
        const UCharDirection direction = u_charDirection(UChar32(c));
        // The category alone would miss tab and U+0085: ICU classes both as control characters,
        // and only their direction marks them as white space.
        const bool white_space_icu =
            category == U_SPACE_SEPARATOR || direction == U_WHITE_SPACE_NEUTRAL ||
            direction == U_BLOCK_SEPARATOR || direction == U_SEGMENT_SEPARATOR;
        const unsigned flags = character_flags(c);
        if (bool(flags & other_or_separator) != other_or_separator_icu ||
            bool(flags & white_space) != white_space_icu ||
            bool(flags & control) != (category == U_CONTROL_CHAR) ||
            bool(flags & bidi_control) !=
                bool(u_hasBinaryProperty(UChar32(c), UCHAR_BIDI_CONTROL))) {
            ADD_FAILURE() << "U+" << std::hex << unsigned(c) << ": table " << flags;
            ++mismatches;
        }
        // Surrogates have no UTF-8 form, which append_utf8 requires; their flags are already
        // compared above.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // Lower-casing agrees with ICU wherever ICU's lower case holds an ASCII letter.
        std::string character, icu_lower;
        append_utf8(character, c);
        icu::UnicodeString::fromUTF8(character).toLower().toUTF8String(icu_lower);
        // Letters outside ASCII may lower-case differently, so they are skipped. U+212A is
        // compared, because its lower case is a plain k.
        const bool has_ascii_letter =
            icu_lower.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
            std::string::npos;
        if (has_ascii_letter && lower_case_ascii(character) != icu_lower) {
            ADD_FAILURE() << "lower case of U+" << std::hex << unsigned(c);
            ++mismatches;
        }
    }
}
#endif

TEST(CharacterTable, KnownCharacters) {
    // 0x1B and 0x1F show that not every control is white space. 0x110000 lies just past the last
    // code point and must give no flags.
    const struct {
        char32_t c;
        unsigned flags;
    } cases[] = {
        {'a', 0},
        {U'中', 0},
        {' ', other_or_separator | white_space},
        {'\t', other_or_separator | white_space | control},
        {0x1F, other_or_separator | white_space | control},
        {0x1B, other_or_separator | control},
        {0x7F, other_or_separator | control},
        {0x85, other_or_separator | white_space | control},
        {0x202E, other_or_separator | bidi_control},
        {0x200B, other_or_separator},
        {0x3000, other_or_separator | white_space},
        {0xE000, other_or_separator},
        {0x10FFFF, other_or_separator},
        {0x110000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(character_flags(c.c), c.flags) << std::hex << unsigned(c.c);
    // The stray byte \xff must come through unchanged.
    EXPECT_EQ(lower_case_ascii("PassWord\u212A中\xff"),
              "password"
              "k"
              "中\xff");
}

TEST(Utf8, DecodesOnlyWellFormedSequences) {
    // Malformed input must advance by 1 only, so the bytes after the lead are decoded again. The
    // last literal is split because \xe4a would be read as a single escape.
    const struct {
        std::string text;
        char32_t first;
        std::size_t length;
    } cases[] = {
        {"a", 'a', 1},
        {"\xc2\x80", 0x80, 2},
        {"中", U'中', 3},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"\xc0\x80", invalid_code_point, 1},          // overlong
        {"\xe0\x9f\xbf", invalid_code_point, 1},      // overlong
        {"\xed\xa0\x80", invalid_code_point, 1},      // a surrogate
        {"\xf4\x90\x80\x80", invalid_code_point, 1},  // above U+10FFFF
        {"\xe4\xb8", invalid_code_point, 1},          // cut short
        {"\x80", invalid_code_point, 1},              // a stray continuation byte
        {"\xe4"
         "a\x80",
         invalid_code_point, 1},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(next_code_point(c.text, at), c.first) << c.text;
        EXPECT_EQ(at, c.length) << c.text;
    }
    // Round trips at the edges of the encoded lengths: the last two-byte and three-byte values,
    // and the first and last four-byte ones.
    for (char32_t c : {U'a', U'\u07ff', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
        std::string text;
        append_utf8(text, c);
        std::size_t at = 0;
        EXPECT_EQ(next_code_point(text, at), c);
        EXPECT_EQ(at, text.size());
    }
}

}  // namespace
