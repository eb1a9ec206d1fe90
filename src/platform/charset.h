// Reply bodies in the charset a service names, converted to UTF-8: with ICU on
// Linux (charset_icu.cpp), with the system's code pages on Windows (charset_windows.cpp).
#pragma once
#include <string>
#include <string_view>

/// The text converted from `charset` (a name as a Content-Type gives it,
/// lower-cased) to UTF-8; text in UTF-8, or with no charset named, is handed
/// back as it is. Fails on a charset the platform doesn't know and on a byte
/// that isn't valid in it.
std::string to_utf8(std::string text, std::string_view charset);
