/*
 * Joins filter lines into one string and makes the output folder under the current directory,
 * throwing a failure when that can't be done.
 */
#include "files/working_files.h"

#include <filesystem>

#include "failure.h"
#include "platform/file_system.h"

std::string filter_string(const line_list& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        // Testing the text so far, not the index, avoids a leading comma: "", "a", "b" gives
        // "a,b".
        if (!joined.empty()) joined += ',';
        joined += lines[i];
    }
    return joined;
}

void make_output_folder() {
    std::error_code error;
    std::filesystem::create_directory(to_path(output_folder_name), error);
    if (error) throw failure("无法创建文件夹 " + output_folder_name + "：" + error_text(error));
    if (!std::filesystem::is_directory(to_path(output_folder_name), error))
        throw failure("无法创建文件夹 " + output_folder_name + "：已有同名的文件");
}
