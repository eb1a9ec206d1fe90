// What the tool asks of a character, answered from a table generated from ICU's
// data (character_table.inc), so that every platform answers alike without ICU.
#pragma once
#include <string>
#include <string_view>

enum character_flag : unsigned char {
    other_or_separator = 1,  // general category Cc, Cf, Cs, Co, Cn, Zs, Zl or Zp
    white_space = 2,         // general category Zs, or bidirectional class WS, B or S
    control = 4,             // general category Cc: C0, DEL and C1
    bidi_control = 8,        // Bidi_Control: the marks, embeddings, overrides and isolates
};

struct character_run {
    char32_t first;
    unsigned char flags;
};

struct lower_case_mapping {
    char32_t c;
    const char* lower;  // UTF-8
};

/// The flags of a code point (0 for one above U+10FFFF).
unsigned character_flags(char32_t c);

/// The Unicode version the table was generated from.
std::string_view character_table_version();

/// The UTF-8 text with ASCII letters lower-cased and the few other characters
/// whose lower case holds an ASCII letter (KELVIN SIGN and the like) replaced by
/// it; every other character kept. For matching ASCII words regardless of case.
std::string lower_case_ascii(std::string_view text);
