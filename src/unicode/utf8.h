// UTF-8 text, one code point at a time.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t invalid_code_point = 0xFFFFFFFF;

/// The code point that starts at text[at], moving `at` past it. A byte that does
/// not start a well-formed sequence (stray, cut short, overlong, a surrogate or
/// above U+10FFFF) gives invalid_code_point and moves `at` by one byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

/// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t c);
