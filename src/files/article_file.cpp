/*
 * Turns a title into a file name under POSIX or Windows rules and puts the article's text there in
 * two steps. article_name cleans the title, adds numbering and suffix, and falls back to a cut
 * title with a hash when the result is too long; suffix_refusal measures that same ending
 * beforehand. write_article_temporary must come first, and the path it returns goes to
 * place_article, which renames the temporary into place or removes it.
 */
#include "files/article_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "failure.h"
#include "files/article_temporary.h"
#include "files/text_file.h"
#include "files/working_files.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "unicode/character_table.h"
#include "unicode/utf8.h"

namespace {

bool replaced_in_names(char32_t c) {
    // The range check must come before the cast, which would cut U+012F down to 0x2F and take it
    // for a slash.
    if (c < 0x80 && std::string_view("/\\:*?<>|\"").find(char(c)) != std::string_view::npos)
        return true;
    // Control characters and bidi controls too: a name must not hide its real end.
    return (character_flags(c) & (white_space | control | bidi_control)) != 0;
}

bool is_device_name(std::string_view base) {
    std::string upper(base);
    // Folds ASCII letters by hand, so the result doesn't depend on the locale and the bytes of
    // other characters stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device) return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    // What follows the three letters must be exactly one digit or one superscript: COM1 matches,
    // COM10 and a bare COM do not.
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
           number == "\u00b2" || number == "\u00b3";
}

}  // namespace

std::string windows_file_name(std::string name) {
    // If the name is empty or all underscores, find_last_not_of gives npos and npos + 1 wraps to
    // 0; the count then equals the size and the lookup below is skipped. For "a. _" the count is
    // 1, last is the space, and the name becomes "a. __".
    const std::size_t trailing_underscores = name.size() - (name.find_last_not_of('_') + 1);
    if (trailing_underscores < name.size()) {
        const char last = name[name.size() - trailing_underscores - 1];
        if (last == '.' || last == ' ') name += '_';
    }
    // Taken after the append above, which may move the string's buffer and leave an earlier view
    // dangling.
    std::string_view base = std::string_view(name).substr(0, name.find('.'));
    // Leading underscores are looked past so that "_NUL" becomes "__NUL" and stays apart from
    // "NUL", which becomes "_NUL". The min turns npos, for a base with nothing else in it, into an
    // empty base.
    base.remove_prefix(std::min(base.find_first_not_of('_'), base.size()));
    base = base.substr(0, base.find_last_not_of(' ') + 1);
    if (is_device_name(base)) name.insert(0, 1, '_');
    return name;
}

std::string format_filename(std::string_view title) {
    std::string name;
    name.reserve(title.size());
    for (std::size_t at = 0; at < title.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(title, at);
        if (replaced_in_names(c))
            name += ' ';
        else
            name.append(title.substr(start, at - start));
    }
    return name;
}

std::uint64_t name_hash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and the
    // hash would differ between platforms. The product wraps modulo 2^64.
    for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    return hash;
}

namespace {

// A character's length in a name: its bytes, or its UTF-16 units on Windows.
std::size_t length_of(char32_t c, std::size_t bytes, name_rules rules) {
    if (rules == name_rules::posix) return bytes;
    // U+1D49C counts as 2 units here but 4 bytes under POSIX; an invalid sequence counts as 1.
    return c != invalid_code_point && c >= 0x10000 ? 2 : 1;
}

std::size_t name_length(std::string_view name, name_rules rules) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(name, at);
        length += length_of(c, at - start, rules);
    }
    return length;
}

std::string made_safe(std::string name, name_rules rules) {
    return rules == name_rules::windows ? windows_file_name(std::move(name)) : name;
}

// What ends a name too long to keep whole: the hash of the title, then the suffix.
std::string hash_tail(std::string_view title, std::string_view numbering, std::string_view suffix) {
    // Hashes the title as given, not the cleaned one, so long titles that differ only in replaced
    // characters still differ in what is hashed.
    const std::uint64_t hash = name_hash(title);
    char text[16];
    std::snprintf(text, sizeof text, "~%08x", unsigned((hash ^ hash >> 32) & 0xffffffff));
    return text + std::string(numbering) + "." + std::string(suffix);
}

}  // namespace

std::string article_name(std::string_view title, std::string_view suffix,
                         std::string_view numbering, name_rules rules) {
    const std::string cleaned = format_filename(title);
    std::string whole =
        made_safe(cleaned + std::string(numbering) + "." + std::string(suffix), rules);
    // Measured after made_safe, because an added underscore can push a name of exactly 255 over
    // the limit.
    if (name_length(whole, rules) <= longest_name) return whole;
    const std::string tail = hash_tail(title, numbering, suffix);
    const std::size_t tail_length = name_length(tail, rules);
    // The ends of the characters that may stay, as far as the room before the tail goes.
    std::vector<std::size_t> cuts{0};
    // With 251 times "a" and html under POSIX the whole name is 256 bytes; the tail takes 14, so
    // the last cut is 241. The 0 already in cuts lets the tail stand alone.
    for (std::size_t at = 0, length = 0; at < cleaned.size() && tail_length <= longest_name;) {
        const std::size_t start = at;
        length += length_of(next_code_point(cleaned, at), at - start, rules);
        if (length + tail_length > longest_name) break;
        cuts.push_back(at);
    }
    // Windows' rules may add an underscore or two: then a character less.
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        // Tries the longest cut first. For "con." and 300 "y" under Windows, 241 + 14 fill all 255
        // and the device underscore makes 256, so the cut at 240 is used.
        std::string name = made_safe(cleaned.substr(0, *cut) + tail, rules);
        if (name_length(name, rules) <= longest_name) return name;
    }
    throw failure("文件名太长：" + tail);
}

std::string article_path(std::string_view title, std::string_view suffix) {
    return output_folder_name + "/" + article_name(title, suffix, "", native_name_rules);
}

std::optional<std::string> suffix_refusal(std::string_view suffix, name_rules rules) {
    const std::string_view windows_only = "\\:*?<>|\"";
    for (std::size_t at = 0; at < suffix.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(suffix, at);
        const bool refused = c == '/' || (character_flags(c) & control) != 0 ||
                             (rules == name_rules::windows && c < 0x80 &&
                              windows_only.find(char(c)) != std::string_view::npos);
        if (refused)
            return "后缀中不能有字符 “" + visible(suffix.substr(start, at - start)) +
                   "”，请重新输入。";
    }
    // Windows drops them from the end of a name.
    if (rules == name_rules::windows && (suffix.ends_with('.') || suffix.ends_with(' ')))
        return "后缀不能以 “" + std::string(1, suffix.back()) + "” 结尾，请重新输入。";
    // The tail's length doesn't depend on the title: 9 for "~" and the digits, 1 for the dot,
    // which leaves 245 for the suffix.
    if (name_length(hash_tail("", "", suffix), rules) > longest_name)
        return "后缀太长，请重新输入。";
    return std::nullopt;
}

namespace {

// The disk or the folder refuses articles: said once for the folder, not for each article.
[[noreturn]] void refused_by_disk(const failure& error) {
    // Keeps the system's reason and drops the single file's path; a failure made without a
    // separate cause gives its whole text instead.
    throw failure("无法在 " + output_folder_name + " 中写入文章",
                  error.cause.empty() ? error.what() : error.cause, fault::disk);
}

}  // namespace

std::string write_article_temporary(const disk_io& disk, std::uint64_t number,
                                    std::string_view content, bool sync) {
    // Written beside it first, so that a full disk leaves no empty or cut article and an older one
    // stays.
    const std::string temporary = article_temporary(output_folder_name, number);
    try {
        // Every failure caught here becomes the folder's, whatever its kind; place_article does
        // look at the kind, since there the article's own name is involved.
        write_temporary(disk, temporary, content, sync);
    } catch (const failure& cause) {
        refused_by_disk(cause);
    }
    return temporary;
}

void place_article(const disk_io& disk, const std::string& temporary, const std::string& path,
                   bool through) {
    try {
        disk.rename(temporary, to_path(path), through, "无法写入 " + path);
    } catch (const failure& cause) {
        // Must come before both throws, as nothing after them runs. A disk failure is reworded for
        // the folder, while the bare throw passes any other on with its kind and text unchanged.
        disk.remove(temporary);
        if (cause.kind == fault::disk) refused_by_disk(cause);
        throw;
    }
}
