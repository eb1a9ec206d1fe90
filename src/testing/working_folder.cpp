/*
 * Sets up a working folder, reads back what a run left in it and cuts its printed output into
 * comparable pieces. The temp_folder base has already made `work` when the constructor writes the
 * three input files. The readers go to disk on each call, so they show the state at that moment;
 * kept gathers it for the final check that no keyword was lost.
 */
#include "testing/working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "platform/file_system.h"

namespace fs = std::filesystem;

const std::string closing = "程序运行完毕。回车结束！";

working_folder::working_folder(const std::string& config, const std::string& keywords) {
    write_bytes(work / to_path("config.py"), config);
    write_bytes(work / to_path("过滤词.txt"), "");
    write_bytes(work / to_path("词库.txt"), keywords);
}

std::string working_folder::keywords() const { return read_text(work / to_path("词库.txt")); }

std::string working_folder::failures() const {
    std::error_code missing;
    // "(none)" tells a missing file from an empty one.
    return fs::exists(work / to_path("失败的关键字.txt"), missing)
               ? read_text(work / to_path("失败的关键字.txt"))
               : "(none)";
}

std::vector<std::string> working_folder::articles() const {
    // Throws when the output folder doesn't exist, as before a run that makes it.
    return folder_names(work / to_path("输出文章"));
}

kept_files working_folder::kept(const std::string& rest_file) const {
    std::error_code missing;
    const bool failed = fs::exists(work / to_path("失败的关键字.txt"), missing);
    const std::vector<std::string> names = articles();
    const std::set<std::string> written(names.begin(), names.end());
    // The lambda copies `written`, since it outlives this function.
    return {read_text(work / to_path(rest_file)),
            failed ? read_text(work / to_path("失败的关键字.txt")) : "",
            [written](const std::string& keyword) { return written.count(keyword + ".html") > 0; }};
}

std::string config_for(const sample_service& service, const std::string& extra) {
    // With no `extra` the text ends in ", }", a trailing comma that a Python dict literal allows.
    return "{'api': '" + service.url() + "', 'timeout': 60, " + extra + "}";
}

std::string run_part(const std::string& output) {
    const std::string start_up_end = "所有的结果存放到输出文章中。\n";
    const std::size_t at = output.find(start_up_end);
    // The marked text makes a comparison fail while still showing what was printed.
    return at == std::string::npos ? "(no run) " + output : output.substr(at + start_up_end.size());
}

std::string numbered(const std::string& stem, int count, int first) {
    std::string text;
    // numbered("k", 3, 5) gives "k5\nk6\nk7"; a count of 0 gives empty text.
    for (int i = first; i < first + count; ++i)
        text += (i > first ? "\n" : "") + stem + std::to_string(i);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": the last line end adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void expect_nothing_lost_and_no_article_empty(const working_folder& folder,
                                              const std::string& list) {
    const kept_files kept = folder.kept();
    for (const std::string& name : folder.articles()) {
        if (name.starts_with("~写入中")) continue;
        EXPECT_GT(fs::file_size(folder.work / to_path("输出文章") / to_path(name)), 0u)
            << "an empty article: " << name;
    }
    expect_nothing_lost(list, kept);
}
