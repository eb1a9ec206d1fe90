#include "run/generation_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "failure.h"
#include "files/article_file.h"
#include "files/working_files.h"
#include "platform/console.h"
#include "run/article_service.h"

ConfigMap config;
std::string suffix;
line_list words;
std::mutex work_lock;

namespace {

// What the keyword file must keep, guarded by work_lock. A keyword is unfinished
// while it is in words or in flight (taken, its article or failure line not yet
// written); the file holds the first lines of the list up to the last unfinished one.
std::set<std::size_t> in_flight;  // places in the list of the keywords in flight
bool keyword_file_rewritten = false;
std::size_t keyword_file_lines = 0;

struct taken_keyword {
    std::size_t place;
    std::string keyword;
};

struct article {
    std::string path;
    std::string content;
};

// Under work_lock. The first rewrite puts the list in its plain form (LF between
// lines) through a file renamed over the old one; from then on the file is always
// a prefix of that form, so each later one is a single cut, whatever the list's length.
void keep_keyword_file() {
    std::size_t unfinished = words.size();
    if (!in_flight.empty()) unfinished = std::max(unfinished, *in_flight.rbegin() + 1);
    if (!keyword_file_rewritten) {
        replace_file(keyword_file_name, words.first(unfinished));
        keyword_file_rewritten = true;
    } else if (unfinished != keyword_file_lines) {
        shrink_file(keyword_file_name, words.native_size(unfinished));
    }
    keyword_file_lines = unfinished;
}

// One step under work_lock, so that the workers meet at the lock once per keyword:
// the finished keyword (if any) gets its article written or its failure line
// added and the keyword file is kept; then the next keyword is taken, testing for
// emptiness and removing it in the same step. Fails when the failure file or the
// keyword file can't be written; the finished keyword then stays in the keyword file.
std::optional<taken_keyword> finish_and_take(const std::optional<taken_keyword>& finished,
                                             const std::optional<article>& made) {
    std::lock_guard<std::mutex> hold(work_lock);
    if (finished) {
        bool failed = !made;
        if (made) {
            try {
                write_article(made->path, made->content);
            } catch (const std::exception&) {
                failed = true;  // like any failure of the keyword: recorded, not shown
            }
        }
        if (failed) append2file(failure_file_name, finished->keyword + "\n");
        in_flight.erase(finished->place);
        keep_keyword_file();
    }
    if (words.empty()) return std::nullopt;
    const std::size_t place = words.size() - 1;
    taken_keyword taken{place, std::string(words[place])};
    words.pop_back();
    in_flight.insert(place);
    return taken;
}

// Asks the service for the keyword's article and reads the reply, printing the
// status and path lines. Fails on any fault of the exchange or the reply; no
// file has been opened then.
article make_article(const std::string& keyword) {
    ConfigMap param = config;
    param.set("title", keyword);
    const service_reply reply = send_post(param);
    print_line({keyword, std::to_string(reply.status)});
    nlohmann::json document = nlohmann::json::parse(reply.body);
    if (!document.is_object() || !document.contains("data")) throw failure("回复中没有 data");
    nlohmann::json& data = document["data"];
    if (!data.is_object() || !data.contains("title") || !data["title"].is_string())
        throw failure("回复中没有字符串 title");
    std::string path = article_path(data["title"].get<std::string>(), suffix);
    print_line({"写出到：", path});
    if (!data.contains("content") || !data["content"].is_string())
        throw failure("回复中没有字符串 content");
    return {std::move(path), std::move(data["content"].get_ref<std::string&>())};
}

[[noreturn]] void invalid_concurrency(const ConfigValue& value) {
    throw failure("config.py 中的 concurrency 无效：" + render_value(value) +
                  "（应为不小于1的整数）");
}

// A whole decimal number with an optional sign, white space around it allowed.
std::optional<std::int64_t> whole_number(std::string_view text) {
    const char* space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

}  // namespace

std::size_t worker_count(const ConfigMap& config) {
    const ConfigValue* value = config.find("concurrency");
    if (!value || std::holds_alternative<std::monostate>(*value)) return 1;
    std::optional<std::int64_t> count;
    if (const auto* whole = std::get_if<std::int64_t>(value))
        count = *whole;
    else if (const auto* real = std::get_if<double>(value))
        count = std::abs(*real) < 9.2e18 ? std::optional<std::int64_t>(std::int64_t(*real)) : std::nullopt;
    else if (const auto* flag = std::get_if<bool>(value))
        count = *flag ? 1 : 0;
    else
        count = whole_number(std::get<std::string>(*value));
    if (!count || *count < 1) invalid_concurrency(*value);
    return std::size_t(*count);
}

void batch() {
    try {
        const service_connection connection;  // closed when the worker ends, before its thread exits
        std::optional<taken_keyword> taken = finish_and_take(std::nullopt, std::nullopt);
        while (taken) {
            std::optional<article> made;
            try {
                made = make_article(taken->keyword);
            } catch (const std::exception&) {
                // The keyword goes to the failure file; its cause is not kept.
            }
            taken = finish_and_take(taken, made);
        }
    } catch (const std::exception&) {
        // The failure file or the keyword file can't be written: this worker ends.
    }
}

void doc() {
    const std::size_t count = worker_count(config);
    // More workers than keywords would end at once: their lines are shown, no thread started.
    const std::size_t to_start = std::min(count, words.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        print_line({"并发", std::to_string(i)});
        if (i >= to_start) continue;
        try {
            workers.emplace_back(batch);
        } catch (const std::exception& cause) {
            print_line({"无法启动并发 " + std::to_string(i) + "（" + cause.what() + "），以已启动的 " +
                        std::to_string(workers.size()) + " 个并发继续。"});
            break;
        }
    }
    for (std::thread& worker : workers) worker.join();
    prompt("程序运行完毕。回车结束！");
}
