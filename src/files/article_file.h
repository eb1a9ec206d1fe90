// Article files: a returned title cleaned into a file name, and the article written there.
#pragma once
#include <string>
#include <string_view>

/// The title with each of / \ : * ? < > | " and each white-space character
/// (general category Zs, bidirectional class WS, B or S) replaced by one space.
std::string format_filename(std::string_view title);

/// "输出文章/" + format_filename(title) + "." + suffix.
std::string article_path(std::string_view title, std::string_view suffix);

/// Writes the content, unchanged, to the article path, replacing an older file there.
void write_article(const std::string& path, std::string_view content);
