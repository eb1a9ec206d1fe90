/*
 * Answers character questions from sorted tables compiled into the program. Flags are found by
 * binary search over runs, and lower-casing decodes one code point at a time.
 */
#include "unicode/character_table.h"

#include <algorithm>
#include <iterator>

#include "unicode/utf8.h"

namespace {
#include "unicode/character_table.inc"
}  // namespace

unsigned character_flags(char32_t c) {
    if (c > 0x10FFFF) return 0;
    // A run reaches up to the next one's first: with runs at 0, 32 and 33, the search for 32 stops
    // at 33 and the one before holds it. The table must start at 0, or prev would step before it.
    const auto after =
        std::upper_bound(std::begin(character_runs), std::end(character_runs), c,
                         [](char32_t c, const character_run& run) { return c < run.first; });
    return std::prev(after)->flags;
}

std::string_view character_table_version() { return unicode_version; }

std::string lower_case_ascii(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(text, at);
        if (c >= 'A' && c <= 'Z') {
            lower += char(c - 'A' + 'a');
            continue;
        }
        const auto mapped = std::find_if(std::begin(ascii_lower_cases), std::end(ascii_lower_cases),
                                         [&](const lower_case_mapping& m) { return m.c == c; });
        if (mapped != std::end(ascii_lower_cases))
            lower += mapped->lower;
        else
            lower.append(text.substr(start, at - start));
    }
    return lower;
}
