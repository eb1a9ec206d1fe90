// The names of the working files and folder, and the filter string.
#pragma once
#include <string>

#include "files/text_file.h"

inline const std::string config_file_name = "config.py";
inline const std::string filter_file_name = "过滤词.txt";
inline const std::string keyword_file_name = "词库.txt";
inline const std::string failure_file_name = "失败的关键字.txt";
inline const std::string output_folder_name = "输出文章";

/// The non-empty lines joined by ",".
std::string filter_string(const line_list& lines);

/// Creates the output folder when it is missing. Fails if it can't, or a file stands in its place.
void make_output_folder();
