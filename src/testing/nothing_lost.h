// What a test checks once a run stopped, however it stopped: no keyword of the
// list is lost. A keyword is kept while it is a line of the keyword file (or of
// the file the rest went to), a line of the failure file, or has its article
// whole. One check for a real working folder and for the disk in memory
// (forgetting_disk):
//
//     expect_nothing_lost(list, folder.kept());  // working_folder.h
//     expect_nothing_lost(list, {disk.now(keyword_file_name).value_or(""),
//                                disk.now(failure_file_name).value_or(""),
//                                [&](const std::string& keyword) {
//                                    return disk.now(article_of(keyword)) ==
//                                    native_text(content_of(keyword));
//                                }});
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// What a run's files hold, as far as keeping its keywords goes.
struct kept_files {
    /// The keyword file's text, or that of the file the rest went to; "" when missing.
    std::string keyword_file;
    /// The failure file's text; "" when missing.
    std::string failure_file;
    /// Whether the keyword's article is there whole, as far as the caller can
    /// tell: the forgetting disk can compare its text, a real folder at least
    /// see the file. None: no keyword has one.
    std::function<bool(const std::string& keyword)> has_whole_article;
};

/// The keywords of `list` that `files` no longer keep, in the list's order.
/// `list` has one keyword a line with LF between them, as the tests write it
/// before to_tool or native_text; the two texts have this build's own line
/// ends, as read_text and forgetting_disk::now give them.
std::vector<std::string> lost_keywords(std::string_view list, const kept_files& files);

/// Adds a test failure "lost: <keyword>" for each keyword lost_keywords gives.
void expect_nothing_lost(std::string_view list, const kept_files& files);
