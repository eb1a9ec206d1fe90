#include "files/article_file.h"

#include "files/text_file.h"
#include "files/working_files.h"
#include "unicode/character_table.h"
#include "unicode/utf8.h"

namespace {

bool replaced_in_names(char32_t c) {
    if (c < 0x80 && std::string_view("/\\:*?<>|\"").find(char(c)) != std::string_view::npos)
        return true;
    return (character_flags(c) & white_space) != 0;
}

}  // namespace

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
    return output_folder_name + "/" + format_filename(title) + "." + std::string(suffix);
}

void write_article(const std::string& path, std::string_view content) { write2file(path, content); }
