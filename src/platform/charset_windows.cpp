/*
 * Turns a reply into UTF-8 by way of UTF-16. The charset name picks the route: UTF-16 text is put
 * together from its byte pairs, while other names are resolved to a code page and decoded by the
 * system. Both routes end in narrow_utf8, which makes the UTF-8. The system's conversion calls run
 * twice, first to measure and then to fill a string of that size.
 */
#include <windows.h>

#include <charconv>
#include <utility>

#include "failure.h"
#include "platform/charset.h"

namespace {

// Charset names as services write them, and the Windows code page of each.
// Names of the form cpN, windows-N and x-cpN name code page N directly.
constexpr std::pair<std::string_view, UINT> code_pages[] = {
    {"gbk", 936},          {"gb2312", 936},         {"gb_2312", 936},        {"gb_2312-80", 936},
    {"x-gbk", 936},        {"csgb2312", 936},       {"chinese", 936},        {"iso-ir-58", 936},
    {"ms936", 936},        {"gb18030", 54936},      {"big5", 950},           {"big5-hkscs", 950},
    {"x-x-big5", 950},     {"csbig5", 950},         {"cn-big5", 950},        {"ms950", 950},
    {"shift_jis", 932},    {"shift-jis", 932},      {"sjis", 932},           {"x-sjis", 932},
    {"ms932", 932},        {"ms_kanji", 932},       {"windows-31j", 932},    {"csshiftjis", 932},
    {"euc-jp", 20932},     {"x-euc-jp", 20932},     {"iso-2022-jp", 50220},  {"csiso2022jp", 50220},
    {"euc-kr", 949},       {"ks_c_5601-1987", 949}, {"ks_c_5601-1989", 949}, {"ksc5601", 949},
    {"ksc_5601", 949},     {"korean", 949},         {"csksc56011987", 949},  {"iso-ir-149", 949},
    {"tis-620", 874},      {"iso-8859-11", 874},    {"us-ascii", 20127},     {"ascii", 20127},
    {"iso-8859-1", 28591}, {"iso8859-1", 28591},    {"iso_8859-1", 28591},   {"latin1", 28591},
    {"l1", 28591},         {"iso-8859-2", 28592},   {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
    {"iso-8859-5", 28595}, {"iso-8859-6", 28596},   {"iso-8859-7", 28597},   {"iso-8859-8", 28598},
    {"iso-8859-9", 28599}, {"iso-8859-13", 28603},  {"iso-8859-15", 28605},  {"latin9", 28605},
    {"koi8-r", 20866},     {"koi8-u", 21866},       {"ibm866", 866},         {"ibm437", 437},
    {"macintosh", 10000},  {"x-mac-roman", 10000},  {"utf-7", 65000},
};

// Looks in the table first, then reads the number after a known prefix: "windows-1252" gives 1252.
// "windows-31j" needs its table entry, as the number would stop at the "j". 0 means unknown, so
// "cp0" is refused by the caller too.
UINT code_page_of(std::string_view charset) {
    for (const auto& [name, page] : code_pages)
        if (name == charset) return page;
    for (std::string_view prefix : {"cp", "windows-", "x-cp"}) {
        if (!charset.starts_with(prefix)) continue;
        UINT page = 0;
        const char* first = charset.data() + prefix.size();
        const char* last = charset.data() + charset.size();
        auto [end, error] = std::from_chars(first, last, page);
        // The whole rest must be a number that fits: "cp" alone, "cp12x" and an overflowing number
        // all fall through.
        if (error == std::errc() && end == last && first != last) return page;
    }
    return 0;
}

std::string narrow_utf8(const wchar_t* wide, int units, const std::string& charset) {
    // The system call reports a length of zero as an error, which would make empty text look
    // invalid.
    if (units == 0) return {};
    // With WC_ERR_INVALID_CHARS an unpaired surrogate makes the call fail instead of turning into
    // a replacement character.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) throw failure("回复不是有效的 " + charset + " 文本");
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

// UTF-16 has no code page that MultiByteToWideChar takes.
std::string utf16_to_utf8(const std::string& text, bool big_endian, const std::string& charset) {
    // An odd count leaves half a unit at the end.
    if (text.size() % 2) throw failure("回复不是有效的 " + charset + " 文本");
    std::wstring wide(text.size() / 2, L'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // Through unsigned char, because a signed char from 0x80 up would extend its sign into the
        // high byte when combined.
        const auto first = static_cast<unsigned char>(text[2 * i]);
        const auto second = static_cast<unsigned char>(text[2 * i + 1]);
        // Little-endian bytes 2D 4E give 0x4E << 8 | 0x2D = 0x4E2D, which is 中.
        wide[i] = wchar_t(big_endian ? (first << 8 | second) : (second << 8 | first));
    }
    return narrow_utf8(wide.data(), int(wide.size()), charset);
}

}  // namespace

std::string to_utf8(std::string text, std::string_view charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return text;
    const std::string name(charset);
    if (charset == "utf-16le") return utf16_to_utf8(text, false, name);
    if (charset == "utf-16be") return utf16_to_utf8(text, true, name);
    if (charset == "utf-16") {
        // A byte-order mark says which; without one it is big-endian.
        const bool little = text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE';
        const bool marked = little || (text.size() >= 2 && text[0] == '\xFE' && text[1] == '\xFF');
        // The mark is cut off so that it doesn't reach the result as U+FEFF. FF FE 2D 4E thus
        // becomes the one unit 0x4E2D.
        return utf16_to_utf8(marked ? text.substr(2) : text, !little, name);
    }
    const UINT page = code_page_of(charset);
    // A page can be named in the table and still not be installed on this system.
    if (page == 0 || !IsValidCodePage(page)) throw failure("回复的字符集 " + name + " 无法识别");
    // Checked after the charset, so an unknown name fails even with an empty body; past here a
    // count of 0 can only mean an error.
    if (text.empty()) return text;
    // Some code pages (ISO-2022 and the like) take no flags: those can't report a bad byte.
    DWORD flags = MB_ERR_INVALID_CHARS;
    int units = MultiByteToWideChar(page, flags, text.data(), int(text.size()), nullptr, 0);
    // Only a refusal of the flags is tried again; a bad byte gives a different error and ends in
    // the failure below.
    if (units == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        units = MultiByteToWideChar(page, flags, text.data(), int(text.size()), nullptr, 0);
    }
    if (units <= 0) throw failure("回复不是有效的 " + name + " 文本");
    std::wstring wide(std::size_t(units), L'\0');
    // Must use the flags that the measuring call succeeded with, or the count may not fit.
    MultiByteToWideChar(page, flags, text.data(), int(text.size()), wide.data(), units);
    return narrow_utf8(wide.data(), units, name);
}
