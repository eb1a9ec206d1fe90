#include "files/article_file.h"

#include <algorithm>
#include <filesystem>

#include "failure.h"

#include "files/article_temporary.h"
#include "files/text_file.h"
#include "files/working_files.h"
#include "platform/file_system.h"
#include "unicode/character_table.h"
#include "unicode/utf8.h"

namespace {

bool replaced_in_names(char32_t c) {
    if (c < 0x80 && std::string_view("/\\:*?<>|\"").find(char(c)) != std::string_view::npos)
        return true;
    // Control characters and bidi controls too: a name must not hide its real end.
    return (character_flags(c) & (white_space | control | bidi_control)) != 0;
}

bool is_device_name(std::string_view base) {
    std::string upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device) return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
           number == "\u00b2" || number == "\u00b3";
}

}  // namespace

std::string windows_file_name(std::string name) {
    const std::size_t trailing_underscores = name.size() - (name.find_last_not_of('_') + 1);
    if (trailing_underscores < name.size()) {
        const char last = name[name.size() - trailing_underscores - 1];
        if (last == '.' || last == ' ') name += '_';
    }
    std::string_view base = std::string_view(name).substr(0, name.find('.'));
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

std::string article_path(std::string_view title, std::string_view suffix) {
    std::string name = format_filename(title) + "." + std::string(suffix);
    if (windows_file_names) name = windows_file_name(std::move(name));
    return output_folder_name + "/" + name;
}

namespace {

// The disk or the folder refuses articles: said once for the folder, not for each article.
[[noreturn]] void refused_by_disk(const failure& cause) {
    const std::string what = cause.what();
    const std::size_t colon = what.rfind("：");
    failure said("无法在 " + output_folder_name + " 中写入文章：" +
                 (colon == std::string::npos ? what : what.substr(colon + std::string_view("：").size())));
    said.of_disk = true;
    throw said;
}

}  // namespace

std::string write_article_temporary(const disk_io& disk, std::uint64_t number, std::string_view content, bool sync) {
    // Written beside it first, so that a full disk leaves no empty or cut article and an older one stays.
    const std::string temporary = article_temporary(output_folder_name, number);
    try {
        write_temporary(disk, temporary, content, sync);
    } catch (const failure& cause) {
        refused_by_disk(cause);
    }
    return temporary;
}

void place_article(const disk_io& disk, const std::string& temporary, const std::string& path, bool through) {
    try {
        disk.rename(temporary, to_path(path), through, "无法写入 " + path);
    } catch (const failure& cause) {
        disk.remove(temporary);
        if (cause.of_disk) refused_by_disk(cause);
        throw;
    }
}
