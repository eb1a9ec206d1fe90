#include "testing/nothing_lost.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/file_system.h"

namespace {

// The lines of text between line ends `end`; what follows the last one is a
// line only when it is not empty, as std::getline reads a file.
std::vector<std::string> lines_between(std::string_view text, std::string_view end) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(end, at)) != std::string_view::npos;
         at = next + end.size())
        lines.emplace_back(text.substr(at, next - at));
    if (at < text.size()) lines.emplace_back(text.substr(at));
    return lines;
}

}  // namespace

std::vector<std::string> lost_keywords(std::string_view list, const kept_files& files) {
    std::set<std::string> listed;
    for (const std::string& text : {files.keyword_file, files.failure_file})
        for (std::string& line : lines_between(text, native_line_end))
            listed.insert(std::move(line));
    std::vector<std::string> lost;
    for (std::string& keyword : lines_between(list, "\n"))
        if (!listed.count(keyword) &&
            !(files.has_whole_article && files.has_whole_article(keyword)))
            lost.push_back(std::move(keyword));
    return lost;
}

void expect_nothing_lost(std::string_view list, const kept_files& files) {
    for (const std::string& keyword : lost_keywords(list, files))
        ADD_FAILURE() << "lost: " << keyword;
}
