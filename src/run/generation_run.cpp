#include "run/generation_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "failure.h"
#include "files/article_file.h"
#include "files/article_names.h"
#include "files/working_files.h"
#include "platform/console.h"
#include "run/article_reply.h"

ConfigMap config;
std::string suffix;
keyword_ledger words;
std::mutex work_lock;

run_io real_run_io() {
    return {[](const ConfigMap& param, int attempts) { return send_post(param, attempts); }, real_disk(),
            !file_system_flush, outage_rules()};
}

namespace {

constexpr auto keeping_interval = std::chrono::milliseconds(200);
// Each flush makes the disk write out what has gathered; fewer, larger ones cost less.
constexpr auto flush_interval = std::chrono::milliseconds(500);
constexpr std::size_t unreached_warning = 10;  // so many without a reply, and the title says so
constexpr int service_attempts = 3;            // for each keyword; a probe of an outage makes one
// A failure file another program holds is tried again so long before the worker stops.
constexpr auto failure_file_patience = std::chrono::minutes(1);
// At the end, an outside change of the keyword file or a program holding it is waited for so long.
constexpr auto closing_patience = std::chrono::seconds(10);

#ifdef ARTICLE_BATCH_NO_FLUSH
constexpr bool flushing = false;  // a build for the benchmark only
#else
constexpr bool flushing = true;
#endif

std::condition_variable worker_ended;   // with work_lock
std::condition_variable work_resumed;   // with work_lock: an outage ended, a probe is due, or the run stops

// An article written to its temporary, waiting for the flush that brings it onto
// the disk before it takes its name (results flushed all at once).
struct placement {
    std::string temporary, path, keyword;
};

// The run's own state, guarded by work_lock.
struct run_state {
    const run_io* io = nullptr;               // set before the workers start, then only read
    std::size_t running = 0;                  // workers not yet ended
    bool stopping = false;                    // no new keyword is taken
    bool incomplete = false;                  // work stopped early: a file could not be written, or no reply came
    bool keyword_file_broken = false;         // 词库.txt can't be written: the rest goes to left_file_name
    std::set<std::string> reported;           // causes already shown
    keyword_file keeper;
    std::vector<placement> placing;           // in the order written
    bool results_broken = false;              // a flush failed: nothing is taken as on the disk any more
    std::uint64_t flushed_mark = 0;
    ledger_clock::time_point flushed_at;
    // For the window's title.
    ledger_clock::time_point started;
    std::size_t total = 0, written = 0, failed = 0;
    std::size_t unreached = 0;  // keywords in a row that got no reply at all
    std::string title;
    // An outage: the service answered none of a row of keywords.
    std::size_t outage_after = min_outage_keywords;  // keywords in a row without a reply that make one
    bool outage = false;
    bool probing = false;                       // a worker tries one keyword
    ledger_clock::time_point outage_since, probe_at;
    std::deque<taken_keyword> again;            // met the outage unanswered: in flight, so listed; taken first
} run;

// A keyword a worker holds, and whether it probes an outage.
struct job {
    taken_keyword taken;
    bool probe = false;
};

// "30 秒", "30 分钟".
std::string span_text(std::chrono::milliseconds span) {
    const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(span).count());
    if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " 分钟";
    return std::to_string(seconds) + " 秒";
}

// "2分05秒" and the like.
std::string duration_text(ledger_clock::duration taken) {
    const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(taken).count());
    char text[64];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld小时%02ld分%02ld秒", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "%ld分%02ld秒", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld秒", seconds);
    return text;
}

// Progress in the window's title, never among the console lines.
void show_progress(bool at_end) {
    std::string title;
    {
        std::lock_guard<std::mutex> hold(work_lock);
        const auto taken = ledger_clock::now() - run.started;
        const std::size_t done = run.written + run.failed;
        if (at_end) {
            title = "article_batch：完成 — 写出 " + std::to_string(run.written) + "，失败 " + std::to_string(run.failed) +
                    "，剩余 " + std::to_string(words.unfinished()) + "，用时 " + duration_text(taken);
            if (run.unreached >= unreached_warning)
                title += " — 最后连续 " + std::to_string(run.unreached) + " 个关键字无法连接服务，请检查 api 和网络";
        } else {
            const double seconds = std::chrono::duration<double>(taken).count();
            const double rate = seconds > 0 ? double(done) / seconds : 0;
            char per_second[32];
            std::snprintf(per_second, sizeof per_second, "%.1f", rate);
            const std::size_t left = run.total > done ? run.total - done : 0;
            title = "article_batch：已完成 " + std::to_string(done) + "/" + std::to_string(run.total) + "，失败 " +
                    std::to_string(run.failed) + "，每秒 " + per_second + " 个";
            if (rate > 0) title += "，预计还需 " + duration_text(std::chrono::seconds(long(double(left) / rate)));
            if (run.outage) {
                const auto wait = std::chrono::ceil<std::chrono::seconds>(run.probe_at - ledger_clock::now());
                title = "无法连接服务，已暂停，" +
                        (run.probing ? std::string("正在用一个关键字重试")
                                     : std::to_string(std::max<long>(long(wait.count()), 0)) + " 秒后重试") +
                        " — " + title;
            } else if (run.unreached >= unreached_warning)
                title = "连续 " + std::to_string(run.unreached) + " 个关键字无法连接服务，请检查 api 和网络 — " + title;
        }
        if (title == run.title) return;
        run.title = title;
    }
    set_title(title);
}

// Under work_lock: each cause is shown once, however many workers meet it.
void report_once(const std::string& line) {
    run.incomplete = true;
    if (run.reported.insert(line).second) print_line({line});
}

struct article {
    std::string path;
    std::string content;
};

// What became of a keyword outside the lock.
struct outcome {
    bool replied = false;
    bool unreached = false;            // the network or the service gave no reply at all
    std::optional<placement> written;  // its article, in its temporary
    std::optional<std::string> disk;   // the disk took no article: the cause
};

// Adds the keyword's failure line; a failure file that another program holds is
// tried again for a while, with work_lock let go meanwhile.
void add_failure_line(std::unique_lock<std::mutex>& hold, const std::string& keyword) {
    const auto give_up = ledger_clock::now() + failure_file_patience;
    for (;;) {
        try {
            run.io->disk.write(failure_file_name, keyword + "\n",
                               {output_file::at_end, run.io->flush_each_file && flushing, {}});
            return;
        } catch (const failure& cause) {
            if (cause.kind != fault::busy || ledger_clock::now() >= give_up) throw;
        }
        hold.unlock();
        std::this_thread::sleep_for(keeping_interval);
        hold.lock();
    }
}

// Under work_lock: no new keyword is taken, also by workers waiting out an outage.
void stop_taking() {
    run.stopping = true;
    work_resumed.notify_all();
}

// Under work_lock: the disk or the folder takes no more articles. The keyword
// stays in flight, so listed; no new keyword is taken.
void disk_refused(const std::string& cause) {
    stop_taking();
    report_once("错误：" + cause + "。不再开始新的关键字。");
}

// Under work_lock: keywords in a row got no reply at all. Rather than fail one
// after another, the run waits for the service, trying one keyword at a time.
void service_lost() {
    run.outage = true;
    run.outage_since = ledger_clock::now();
    run.probe_at = run.outage_since + run.io->outage.probe_every;
    print_line({"无法连接服务：连续 " + std::to_string(run.unreached) +
                " 个关键字没有收到任何回复，请检查 api 和网络。暂停开始新的关键字，每 " +
                span_text(run.io->outage.probe_every) + "用一个关键字重试，服务恢复后自动继续；" +
                span_text(run.io->outage.give_up_after) + "内仍无回复则结束运行。"});
}

void service_back() {
    run.outage = false;
    print_line({"服务已恢复，继续运行。"});
    work_resumed.notify_all();
}

// Under work_lock: waits out an outage until a probe is due; whether a keyword may be taken.
bool may_take(std::unique_lock<std::mutex>& hold) {
    for (;;) {
        if (run.stopping) return false;
        if (!run.outage) return true;
        const auto now = ledger_clock::now();
        const auto give_up = run.outage_since + run.io->outage.give_up_after;
        if (now >= give_up) {
            stop_taking();
            report_once("错误：服务在 " + span_text(run.io->outage.give_up_after) + "内一直没有回复，运行结束。");
            return false;
        }
        if (!run.probing && now >= run.probe_at) return true;
        work_resumed.wait_until(hold, run.probing ? give_up : std::min(run.probe_at, give_up));
    }
}

// Under work_lock, so that the workers meet at the lock once per keyword: the
// finished keyword (if any) gets its article placed (or queued for the next
// flush) or its failure line added, or, meeting an outage unanswered, stays
// listed to be taken again; then the next keyword is taken. Fails when the
// failure file can't be written; that keyword then stays unfinished, and listed.
std::optional<job> finish_and_take(const std::optional<job>& finished, outcome result) {
    std::unique_lock<std::mutex> hold(work_lock);
    if (finished) {
        if (finished->probe) run.probing = false;
        run.unreached = result.replied ? 0 : run.unreached + 1;
        if (result.replied && run.outage) service_back();
        if (result.written && run.io->flush_each_file) {
            try {
                place_article(run.io->disk, result.written->temporary, result.written->path, flushing);
            } catch (const failure& cause) {
                if (cause.kind == fault::disk) result.disk = cause.what();
                result.written.reset();  // else its name is a folder, say: the keyword's own failure
            }
        }
        if (result.disk) {
            disk_refused(*result.disk);
        } else if (result.unreached && (run.outage || run.unreached >= run.outage_after)) {
            if (!run.outage) service_lost();
            if (finished->probe) run.probe_at = ledger_clock::now() + run.io->outage.probe_every;
            run.again.push_back(finished->taken);
        } else {
            const bool failed = !result.written;
            if (failed) add_failure_line(hold, finished->taken.keyword);
            if (!failed && !run.io->flush_each_file) run.placing.push_back(std::move(*result.written));
            words.written(finished->taken.ticket);
            ++(failed ? run.failed : run.written);
        }
    }
    if (!may_take(hold)) return std::nullopt;
    job next{{}, run.outage};
    if (!run.again.empty()) {
        next.taken = std::move(run.again.front());
        run.again.pop_front();
    } else if (std::optional<taken_keyword> taken = words.take(ledger_clock::now())) {
        next.taken = std::move(*taken);
    } else {
        return std::nullopt;
    }
    if (next.probe) run.probing = true;
    return next;
}

// Asks the service for the keyword's article and reads the reply, printing the
// status and path lines. Fails on any fault of the exchange or the reply; no
// file has been opened then.
article make_article(const std::string& keyword, int attempts, bool& replied) {
    ConfigMap param = config;
    param.set("title", keyword);
    service_reply reply = run.io->post(param, attempts);
    replied = true;
    const std::string status = std::to_string(reply.status);
    article_reply read;
    try {
        read = read_reply(reply_text(std::move(reply)));
    } catch (const std::exception&) {
        print_line({visible(keyword), status});
        throw;
    }
    std::string path = run_article_path(read.title, suffix);
    // Together, so that another worker's lines never come between them.
    print_lines({{visible(keyword), status}, {"写出到：", visible(path)}});
    if (!read.content) throw failure("回复中没有字符串 content");
    return {std::move(path), std::move(*read.content)};
}

// Under work_lock: writes what is unfinished beside 词库.txt; whether it could.
bool write_left() {
    try {
        run.keeper.write_left(words);
        return true;
    } catch (const std::exception& cause) {
        report_once(std::string("错误：") + cause.what() + "。");
        return false;
    }
}

// Under work_lock: 词库.txt can't be kept. No new keyword is taken, and what is
// unfinished goes to a file beside it that can be written.
void keyword_file_broke(const std::string& cause) {
    run.keyword_file_broken = true;
    stop_taking();
    report_once("错误：" + cause + "。不再开始新的关键字。");
    if (write_left()) print_line({"尚未完成的关键字已写入 " + left_file_name + "。"});
}

// Brings what was written onto stable storage all at once: the file system of
// the working folder and, when it stands elsewhere, that of the output folder.
void flush_results() {
    if (run.io->flush_each_file || !flushing) return;
    const auto here = run.io->disk.identify(".");
    const auto output = run.io->disk.identify(output_folder_name);
    run.io->disk.sync_all(".");
    if (output && here && output->device != here->device) run.io->disk.sync_all(output_folder_name);
}

// Outside work_lock: gives the articles written since the last flush their
// names, now that their text is on the disk; an article whose own name can't
// be had fails its keyword. Returns the cause when the disk refuses: the rest
// is not placed then, and its keywords stay listed.
std::optional<std::string> place_articles(std::unique_lock<std::mutex>& hold, const std::vector<placement>& placing) {
    std::optional<std::string> cause;
    std::vector<std::string> refused;
    for (const placement& article : placing) {
        try {
            place_article(run.io->disk, article.temporary, article.path, false);
        } catch (const failure& error) {
            if (error.kind == fault::disk) {
                cause = error.what();
                break;
            }
            refused.push_back(article.keyword);
        }
    }
    if (refused.empty()) return cause;
    hold.lock();
    try {
        for (const std::string& keyword : refused) {
            add_failure_line(hold, keyword);
            --run.written;
            ++run.failed;
        }
    } catch (...) {
        hold.unlock();  // the caller takes the lock again, whatever happened
        throw;
    }
    hold.unlock();
    return cause;
}

// Brings the keyword file up to date: first the finished articles and failure
// lines onto stable storage (outside the lock: workers go on meanwhile), then
// the file cut or written afresh, so that no keyword leaves it before its
// result is safe. Where results are flushed all at once, an article takes its
// name only once its text is on the disk, and its keyword leaves the list only
// once the name is too: a flush, the names, a flush. Run by the main thread a
// few times a second.
void keep_keyword_file(bool at_end = false) {
    std::unique_lock<std::mutex> hold(work_lock);
    if (run.keyword_file_broken) return;
    const std::uint64_t mark = words.write_mark();
    if (!run.results_broken && mark > run.flushed_mark &&
        (at_end || ledger_clock::now() - run.flushed_at >= flush_interval)) {
        const std::vector<placement> placing = std::exchange(run.placing, {});
        hold.unlock();
        std::optional<std::string> cause;
        try {
            flush_results();
            cause = place_articles(hold, placing);
            if (!cause && !placing.empty()) flush_results();
        } catch (const std::exception& error) {
            cause = error.what();
        }
        hold.lock();
        if (cause) {
            for (const placement& article : placing) run.io->disk.remove(article.temporary);  // those not placed
            // Nothing more leaves the file: what was written may not be on the disk.
            run.results_broken = true;
            stop_taking();
            report_once("错误：" + *cause + "。不再开始新的关键字。");
            return;
        }
        words.durable(mark);
        run.flushed_mark = mark;
        run.flushed_at = ledger_clock::now();
    }
    try {
        run.keeper.keep(words, ledger_clock::now(), at_end);
    } catch (const std::exception& cause) {
        keyword_file_broke(cause.what());
    }
}

// After the workers: the keyword file's last update, waiting a while for an
// outside change to settle or a program to let the file go.
void close_keyword_file() {
    const auto give_up = ledger_clock::now() + closing_patience;
    for (;;) {
        keep_keyword_file(true);
        std::unique_lock<std::mutex> hold(work_lock);
        if (run.keyword_file_broken) {
            write_left();
            return;
        }
        if (run.keeper.in_step(ledger_clock::now())) return;
        if (ledger_clock::now() >= give_up) {
            print_line({"词库.txt 仍在被其他程序修改或使用，未能更新；其中已完成的关键字下次会再做一次。"});
            return;
        }
        worker_ended.wait_for(hold, keeping_interval);  // nobody wakes it now: a pause
    }
}

[[noreturn]] void invalid_concurrency(const ConfigValue& value) {
    throw failure("config.py 中的 concurrency 无效：" + render_value(value) + "（应为 1 到 " +
                  std::to_string(max_workers) + " 之间的整数）");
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
    if (!count || *count < 1 || *count > std::int64_t(max_workers)) invalid_concurrency(*value);
    return std::size_t(*count);
}

void batch() {
    try {
        const service_connection connection;  // closed when the worker ends, before its thread exits
        std::optional<job> held = finish_and_take(std::nullopt, {});
        while (held) {
            const taken_keyword& taken = held->taken;
            outcome result;
            try {
                article made = make_article(taken.keyword, held->probe ? 1 : service_attempts, result.replied);
                // Outside the lock: the workers write their articles side by side.
                const std::string temporary = write_article_temporary(
                    run.io->disk, taken.ticket, made.content, run.io->flush_each_file && flushing);
                result.written = placement{temporary, std::move(made.path), taken.keyword};
            } catch (const failure& cause) {
                // Else nothing written: the keyword failed, or met an outage.
                if (cause.kind == fault::disk) result.disk = cause.what();
                result.unreached = cause.kind == fault::no_reply;
            } catch (const std::exception&) {
                // Nothing written: the keyword is recorded as failed.
            }
            held = finish_and_take(held, std::move(result));
        }
    } catch (const std::exception& cause) {
        std::lock_guard<std::mutex> hold(work_lock);
        report_once(std::string("错误：") + cause.what() + "。此并发已停止。");
    }
    std::lock_guard<std::mutex> hold(work_lock);
    --run.running;
    worker_ended.notify_all();
}

int run_workers(std::size_t count, const run_io& io) {
    {
        std::lock_guard<std::mutex> hold(work_lock);
        run = run_state();
        run.io = &io;
        run.keeper = keyword_file(io.disk);
        run.flushed_mark = words.write_mark();
        run.started = ledger_clock::now();
        run.total = words.untaken();
        run.outage_after = std::max(min_outage_keywords, 2 * count);
    }
    forget_run_article_names();
    // The main thread writes the console: a console window that holds up its writer holds up no worker.
    std::optional<console_handoff> handoff(std::in_place);
    // A worker beyond the number of keywords would find nothing to do: its line is enough.
    const std::size_t to_start = std::min(count, words.untaken());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        print_line({"并发", std::to_string(i)});
        if (i >= to_start) continue;
        try {
            std::lock_guard<std::mutex> hold(work_lock);
            workers.emplace_back(batch);
            ++run.running;
        } catch (const std::exception& cause) {
            print_line({"无法启动并发 " + std::to_string(i) + "（" + cause.what() + "），以已启动的 " +
                        std::to_string(workers.size()) + " 个并发继续。"});
            break;
        }
    }
    // While the workers run, the main thread keeps the keyword file and the console up to date.
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(work_lock);
            if (run.running == 0) break;
            worker_ended.wait_for(hold, keeping_interval);
        }
        keep_keyword_file();
        show_progress(false);
        flush_console();
    }
    for (std::thread& worker : workers) worker.join();
    close_keyword_file();
    {
        // Articles a failed flush left without their names: their keywords are still listed.
        std::lock_guard<std::mutex> hold(work_lock);
        for (const placement& article : std::exchange(run.placing, {})) io.disk.remove(article.temporary);
    }
    handoff.reset();  // the files are done: now the console may keep the main thread waiting
    show_progress(true);  // the totals stay there while the closing prompt waits
    std::lock_guard<std::mutex> hold(work_lock);
    if (!run.incomplete) return 0;
    // The count is of the lines that file holds: finished keywords the run could not cut away count too.
    print_line({"还有 " + std::to_string(run.keeper.held_lines(words)) + " 个关键字未完成，仍保留在 " +
                run.keeper.holder() + " 中。"});
    return 2;
}

int doc() {
    static const run_io real = real_run_io();
    const int status = run_workers(worker_count(config), real);
    discard_typed_input();  // an Enter pressed during the run must not answer this prompt
    prompt("程序运行完毕。回车结束！");
    return status;
}
