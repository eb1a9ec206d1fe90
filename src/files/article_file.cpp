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

void write_article(const std::string& path, std::string_view content) {
    // Written beside it first, so that a full disk leaves no empty or cut article and
    // an older one stays; the temporary is this run's alone.
    const std::string temporary = article_temporary(path_text(to_path(path).parent_path()));
    std::error_code error;
    try {
        write2file(temporary, content);
    } catch (const failure&) {
        std::filesystem::remove(to_path(temporary), error);
        throw;
    }
    rename_into_place(temporary, to_path(path), "无法写入 " + path);
}
