#include "files/article_file.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "files/text_file.h"
#include "files/working_files.h"

namespace {

bool replaced_in_names(UChar32 c) {
    if (c < 0x80 && std::string_view("/\\:*?<>|\"").find(char(c)) != std::string_view::npos)
        return true;
    if (u_charType(c) == U_SPACE_SEPARATOR) return true;
    const UCharDirection direction = u_charDirection(c);
    return direction == U_WHITE_SPACE_NEUTRAL || direction == U_BLOCK_SEPARATOR ||
           direction == U_SEGMENT_SEPARATOR;
}

}  // namespace

std::string format_filename(std::string_view title) {
    std::string name;
    name.reserve(title.size());
    const int32_t length = int32_t(title.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(title.data(), i, length, c);
        if (c >= 0 && replaced_in_names(c))
            name += ' ';
        else
            name.append(title.substr(std::size_t(start), std::size_t(i - start)));
    }
    return name;
}

std::string article_path(std::string_view title, std::string_view suffix) {
    return output_folder_name + "/" + format_filename(title) + "." + std::string(suffix);
}

void write_article(const std::string& path, std::string_view content) { write2file(path, content); }
