// The driver of the run: the threads, work_lock and the condition variables.
// It asks the run's rules what to do and does it; it decides nothing itself.
#include "run/generation_run.h"

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "failure.h"
#include "files/article_file.h"
#include "files/article_names.h"
#include "files/working_files.h"
#include "platform/console.h"
#include "platform/local_time.h"
#include "run/admission.h"
#include "run/article_reply.h"
#include "run/keyword_file.h"
#include "run/keyword_outcome.h"
#include "run/placement.h"
#include "run/retry_after.h"
#include "run/run_phase.h"
#include "run/run_report.h"
#include "run/service_signal.h"

ConfigMap config;
std::string suffix;
std::string service_proxy;
keyword_ledger words;
std::mutex work_lock;

namespace {

constexpr auto keeping_interval = std::chrono::milliseconds(200);
constexpr int service_attempts = 3;  // for each take of a keyword; a probe of an outage makes one
// A failure file another program holds is tried again so long before the worker stops.
constexpr auto failure_file_patience = std::chrono::minutes(1);
// At the end, an outside change of the keyword file or a program holding it is waited for so long.
constexpr auto closing_patience = std::chrono::seconds(10);

// The rules name the proxy the requests go through, for when it can't be reached.
admission_options naming_the_proxy(admission_options options) {
    options.proxy = mask_address_passwords(service_proxy);
    return options;
}

struct run_state {
    run_state(const environment& env, const run_options& options, std::size_t workers)
        : env(env),
          options(options),
          service_rules(naming_the_proxy(options.admission), workers),
          keeper(env) {}

    const environment& env;      // only read
    const run_options& options;  // only read
    // Each keyword's idempotency key comes from it and the keyword's ticket; only read.
    const std::uint64_t secret =
        (std::uint64_t(std::random_device()()) << 32) ^ std::random_device()();
    std::condition_variable worker_ended;  // with work_lock
    std::condition_variable work_resumed;  // with work_lock: an outage ended, or the run stops
    // The names this run's articles took; any worker takes one, under its own lock.
    mutable article_names names{case_folded_name};

    // Guarded by work_lock.
    std::size_t running = 0;  // workers not yet ended
    run_phase phase;
    admission service_rules;
    std::set<std::string> reported;       // causes already shown
    std::optional<event::halted> halted;  // the first halt, said again at the end
    // Failed, but perhaps the start of a halt's row: in flight, so listed, until the halt decides.
    std::vector<taken_keyword> kept;
    keyword_file keeper;
    std::vector<placement> placing;  // written, waiting for the next cycle, in the order written
    placing_cycles cycles{{}, 0};
    ledger_clock::time_point started{};
    std::size_t total = 0, written = 0, failed = 0;
    recent_rate rate, written_rate;  // of keywords done, and of articles written
    std::string title;
};

// The run under way, for batch(), which takes no arguments: set by run_workers
// for the run's whole life, before any worker starts; null otherwise.
run_state* current = nullptr;

// What became of a keyword outside the lock.
struct outcome {
    try_met met;
    std::optional<placement> written;  // its article, in its temporary
    std::optional<std::string> disk;   // the disk took no article: the cause
};

struct article {
    std::string path;
    std::string content;
};

// Under work_lock: work stops early for `why`; each cause is shown once, however many workers meet
// it.
void stop(run_state& run, stop_reason why, const std::string& line) {
    run.phase.stop(why);
    run.work_resumed.notify_all();  // workers waiting out an outage look again
    if (run.reported.insert(line).second) print_line(run.env.console, {line});
}

// Under work_lock, which it lets go while another program holds the failure
// file (tried again for a while): callers look at the run afresh afterwards.
void add_failure_line(run_state& run, std::unique_lock<std::mutex>& hold,
                      const std::string& keyword) {
    const auto give_up = run.env.clock.now() + failure_file_patience;
    for (;;) {
        try {
            run.env.disk.write(failure_file_name, keyword + "\n",
                               {output_file::at_end, run.options.flushes_each_file(), {}});
            return;
        } catch (const failure& cause) {
            if (cause.kind != fault::busy || run.env.clock.now() >= give_up) throw;
        }
        run.env.clock.wait_until(hold, run.work_resumed, run.env.clock.now() + keeping_interval);
    }
}

// Under work_lock: the keyword's article or failure line is written.
void finished_one(run_state& run, std::uint64_t ticket) {
    words.written(ticket);
    run.cycles.written(words.write_mark(), run.env.clock.now());
}

// Under work_lock (let go as add_failure_line does): the keyword's failure line
// added, and the keyword done.
void record_failure(run_state& run, std::unique_lock<std::mutex>& hold,
                    const taken_keyword& keyword) {
    add_failure_line(run, hold, keyword.keyword);
    finished_one(run, keyword.ticket);
    ++run.failed;
}

// Under work_lock: the kept failures, in the order they failed, recorded after all.
// One whose line can't be added stays listed.
void record_kept(run_state& run, std::unique_lock<std::mutex>& hold) {
    for (const taken_keyword& keyword : std::exchange(run.kept, {}))
        record_failure(run, hold, keyword);
}

// A time of the run's clock on the operator's.
std::string local_time(const clock_io& clock, ledger_clock::time_point when) {
    return local_clock_text(clock.wall() + (when - clock.now()));
}

// Under work_lock: what the run's rules said, on the console, and what the driver does about it.
void say(run_state& run, const std::vector<run_event>& said) {
    const clock_io& clock = run.env.clock;
    for (const run_event& event : said) {
        const std::string line =
            line_of(event, [&](ledger_clock::time_point when) { return local_time(clock, when); });
        if (const auto* halted = std::get_if<event::halted>(&event)) {
            if (!run.halted) run.halted = *halted;
            stop(run, stop_reason::halted, line);
        } else if (std::holds_alternative<event::service_gone>(event) ||
                   std::holds_alternative<event::service_refusing>(event)) {
            stop(run, stop_reason::service_gone, line);
        } else {
            print_line(run.env.console, {line});
            if (std::holds_alternative<event::service_back>(event)) run.work_resumed.notify_all();
        }
    }
}

// Under work_lock, so that the workers meet at the lock once per keyword: the
// finished keyword (if any) gets its article placed (or queued for the next
// flush) or its failure line added, or, held back by admission, stays listed
// to be taken again; then the next keyword is taken, when admission permits.
// Fails when the failure file can't be written; that keyword stays listed.
std::optional<job> finish_and_take(run_state& run, std::optional<job> finished, outcome result) {
    std::unique_lock<std::mutex> hold(work_lock);
    const clock_io& clock = run.env.clock;
    if (finished) {
        if (result.written && run.options.names_each_file()) {
            try {
                place_article(run.env.disk, result.written->temporary, result.written->path,
                              run.options.flushes_each_file());
            } catch (const failure& cause) {
                if (classify(cause) == keyword_outcome::disk_refused) {
                    result.disk = cause.what();
                } else {  // its name is a folder, say: the keyword's own failure
                    result.met.kind = try_kind::own_name;
                    result.met.cause = cause.what();
                }
                result.written.reset();
            }
        }
        const verdict said = run.service_rules.finished(*finished, result.met, clock.now());
        say(run, said.said);
        if (result.disk) {
            // Its keyword stays in flight, so listed.
            stop(run, stop_reason::articles_refused,
                 "错误：" + *result.disk + "。不再开始新的关键字。");
        } else if (said.what != verdict::held_back) {
            if (said.earlier == halt::recorded) record_kept(run, hold);
            if (said.earlier == halt::returned) run.kept.clear();  // they stay listed
            if (result.written) {
                if (!run.options.names_each_file())
                    run.placing.push_back(std::move(*result.written));
                finished_one(run, finished->taken.ticket);
                ++run.written;
            } else if (said.failure == halt::final) {
                record_failure(run, hold, finished->taken);
            } else if (said.failure == halt::kept) {
                run.kept.push_back(finished->taken);
            }  // back: it stays listed, for the run after the settings are mended
        }
    }
    for (;;) {
        if (run.phase.now() != run_phase::taking) return std::nullopt;
        const ledger_clock::time_point now = clock.now();
        if (run.cycles.behind(now)) {  // the disk lags: each cycle's end wakes the workers
            clock.wait_until(hold, run.work_resumed, now + keeping_interval);
            continue;
        }
        std::vector<run_event> said;
        permit given = run.service_rules.next(now, words.untaken() > 0, said);
        say(run, said);
        switch (given.what) {
            case permit::none:
            case permit::give_up:
                return std::nullopt;
            case permit::wait:
                clock.wait_until(hold, run.work_resumed, given.until);
                continue;
            case permit::take:
                break;
        }
        job next;
        next.taken = given.again ? std::move(*given.again) : std::move(*words.take(now));
        next.probe = given.probe;
        next.sent = given.sent;
        return next;
    }
}

// Asks the service for the keyword's article and reads the reply, printing the
// status and path lines. A reply that says "not now", or one the workers together
// had no room for, is no article: `met` says so and none is returned. Fails on
// any fault of the exchange or the reply (`met` has the reply's status and
// Location, if any, and the kind a failure at that point is); no file has been
// opened then.
std::optional<article> make_article(const run_state& run, const job& held, try_met& met) {
    ConfigMap param = config;
    param.set("title", held.taken.keyword);
    met.kind = try_kind::before_reply;
    const std::string keyword = visible(held.taken.keyword);
    // The same key on every attempt and every take: a service that honours it makes one article of
    // it.
    service_reply reply = [&] {
        try {
            return run.env.service(param, held.probe ? 1 : service_attempts,
                                   idempotency_key(run.secret, held.taken.ticket));
        } catch (const unreadable_reply& cause) {
            // A reply, shown as the others are: by its status, or as unreadable when it had none.
            met.status = cause.status;
            print_line(run.env.console,
                       {keyword, cause.status ? std::to_string(cause.status) : "回复无法读取"});
            throw;
        }
    }();
    met.status = reply.status;
    const std::string status = std::to_string(reply.status);
    if (reply.over_budget) {
        met.kind = try_kind::over_budget;
        print_line(run.env.console, {keyword, status});
        return std::nullopt;
    }
    met.kind = try_kind::not_article;
    if (not_now_status(reply.status)) {
        print_line(run.env.console, {keyword, status});
        met.retry_after = retry_after_delay(reply.retry_after, run.env.clock.wall());
        return std::nullopt;
    }
    met.location = reply.location;
    article_reply read;
    try {
        read = read_reply(reply_text(std::move(reply)));
    } catch (const std::exception&) {
        print_line(run.env.console, {keyword, status});
        throw;
    }
    met.kind = try_kind::own_name;
    std::string path = run_article_path(run.names, read.title, suffix);
    met.kind = try_kind::not_article;
    // Together, so that another worker's lines never come between them.
    print_lines(run.env.console, {{keyword, status}, {"写出到：", visible(path)}});
    if (!read.content) throw failure("回复中没有字符串 content");
    met.kind = try_kind::article;
    return article{std::move(path), std::move(*read.content)};
}

// The kind of try a failure of the exchange met, for the outcomes that name one.
try_kind kind_of(keyword_outcome outcome) {
    switch (outcome) {
        case keyword_outcome::no_reply:
            return try_kind::no_reply;
        case keyword_outcome::no_proxy:
            return try_kind::no_proxy;
        case keyword_outcome::certificate:
            return try_kind::certificate;
        default:
            return try_kind::unreadable;
    }
}

// Under work_lock: writes what is unfinished beside 词库.txt; whether it could.
bool write_left(run_state& run) {
    try {
        run.keeper.write_left(words);
        return true;
    } catch (const std::exception& cause) {
        stop(run, stop_reason::keyword_file_broken, std::string("错误：") + cause.what() + "。");
        return false;
    }
}

// Brings the keyword file up to date: first the finished articles and failure
// lines onto stable storage (outside the lock: workers go on meanwhile), then
// the file cut or written afresh, so that no keyword leaves it before its
// result is safe. Run by the main thread a few times a second.
void keep_keyword_file(run_state& run, bool at_end = false) {
    std::unique_lock<std::mutex> hold(work_lock);
    if (!run.phase.keeps_keyword_file()) return;
    const disk_io& disk = run.env.disk;
    // At the end a second cycle makes the last one's names durable.
    for (int cycle = 0; cycle < (at_end ? 2 : 1); ++cycle) {
        const std::uint64_t mark = words.write_mark();
        if (!run.phase.trusts_flushes() || !run.cycles.due(mark, run.env.clock.now(), at_end))
            break;
        run.cycles.began(run.env.clock.now());
        const std::vector<placement> placing = std::exchange(run.placing, {});
        const bool flushes = run.options.flushes_file_system();
        hold.unlock();
        const placing_result placed =
            place_written(placing, {[&] {
                                        if (flushes) flush_results(disk);
                                    },
                                    [&](const placement& article) {
                                        place_article(disk, article.temporary, article.path, false);
                                    },
                                    [&](const std::string& keyword) {
                                        std::unique_lock<std::mutex> again(work_lock);
                                        add_failure_line(run, again, keyword);
                                        --run.written;
                                        ++run.failed;
                                    }});
        hold.lock();
        if (placed.cause) {
            for (const std::string& temporary : placed.left) disk.remove(temporary);
            // Nothing more leaves the file: what was written may not be on the disk.
            stop(run, stop_reason::results_unsafe,
                 "错误：" + *placed.cause + "。不再开始新的关键字。");
            return;
        }
        const bool held_up = run.cycles.behind(run.env.clock.now());
        words.durable(run.cycles.done(mark, !placing.empty()));
        if (held_up) run.work_resumed.notify_all();  // workers waiting for the disk look again
    }
    try {
        run.keeper.keep(words, run.env.clock.now(), at_end);
    } catch (const std::exception& cause) {
        // 词库.txt can't be kept: no new keyword is taken, and what is unfinished goes beside it.
        stop(run, stop_reason::keyword_file_broken,
             "错误：" + std::string(cause.what()) + "。不再开始新的关键字。");
        if (write_left(run))
            print_line(run.env.console, {"尚未完成的关键字已写入 " + left_file_name + "。"});
    }
}

// After the workers: the keyword file's last update, waiting a while for an
// outside change to settle or a program to let the file go.
void close_keyword_file(run_state& run) {
    const clock_io& clock = run.env.clock;
    const auto give_up = clock.now() + closing_patience;
    for (;;) {
        keep_keyword_file(run, true);
        std::unique_lock<std::mutex> hold(work_lock);
        if (!run.phase.keeps_keyword_file()) {
            write_left(run);
            return;
        }
        if (run.keeper.in_step(clock.now())) return;
        if (clock.now() >= give_up) {
            print_line(run.env.console,
                       {"词库.txt "
                        "仍在被其他程序修改或使用，未能更新；其中已完成的关键字下次会再做一次。"});
            return;
        }
        clock.wait_until(hold, run.worker_ended,
                         clock.now() + keeping_interval);  // nobody wakes it now: a pause
    }
}

// The window's title, when it changed.
void show_progress(run_state& run, bool at_end) {
    std::string title;
    {
        std::lock_guard<std::mutex> hold(work_lock);
        const ledger_clock::time_point now = run.env.clock.now();
        progress counts;
        counts.total = run.total;
        counts.written = run.written;
        counts.failed = run.failed;
        counts.unfinished = words.unfinished();
        counts.taken = now - run.started;
        counts.service = run.service_rules.view(now);
        // A pause the service asks for is part of its rate (a quota of 60 a minute is about 1 a
        // second); an outage is not.
        run.rate.note(now, run.written + run.failed, counts.service.paused);
        run.written_rate.note(now, run.written, counts.service.paused);
        counts.per_second = run.rate.per_second();
        counts.written_per_second = run.written_rate.per_second();
        if (counts.service.paused_until)
            counts.paused_until = local_time(run.env.clock, *counts.service.paused_until);
        counts.stopped = run.phase.exit_status() != 0;
        if (run.halted) counts.stop_cause = name_fault(run.halted->cause).fault;
        title = at_end ? closing_title(counts) : running_title(counts);
        if (title == run.title) return;
        run.title = title;
    }
    run.env.console.title(title);
}

}  // namespace

void batch() {
    run_state& run = *current;
    try {
        const service_connection
            connection;  // closed when the worker ends, before its thread exits
        std::optional<job> held = finish_and_take(run, std::nullopt, {});
        while (held) {
            outcome result;
            try_met& met = result.met;
            try {
                if (std::optional<article> made = make_article(run, *held, met)) {
                    // Outside the lock: the workers write their articles side by side. A
                    // fault of its file is the keyword's own.
                    met.kind = try_kind::own_name;
                    const std::string temporary =
                        write_article_temporary(run.env.disk, held->taken.ticket, made->content,
                                                run.options.flushes_each_file());
                    met.kind = try_kind::article;
                    result.written =
                        placement{temporary, std::move(made->path), held->taken.keyword};
                }
            } catch (const std::exception& cause) {
                // Nothing written: the keyword failed, met a disk that takes no more, or got no
                // reply.
                const keyword_outcome outcome = classify(cause);
                switch (outcome) {
                    case keyword_outcome::disk_refused:
                        result.disk = cause.what();
                        met.kind = try_kind::article;  // the service answered well
                        break;
                    case keyword_outcome::no_reply:
                    case keyword_outcome::no_proxy:
                    case keyword_outcome::certificate:
                    case keyword_outcome::unreadable:
                        met.kind = kind_of(outcome);
                        met.cause = cause.what();
                        break;
                    case keyword_outcome::failed:  // of the kind its step set
                        met.cause = cause.what();
                        break;
                }
            }
            held = finish_and_take(run, std::move(held), std::move(result));
        }
    } catch (const std::exception& cause) {
        std::lock_guard<std::mutex> hold(work_lock);
        stop(run, stop_reason::worker_stopped,
             std::string("错误：") + cause.what() + "。此并发已停止。");
    }
    std::lock_guard<std::mutex> hold(work_lock);
    --run.running;
    run.worker_ended.notify_all();
}

int run_workers(std::size_t count, const environment& env, const run_options& options) {
    run_state run(env, options, count);
    {
        std::lock_guard<std::mutex> hold(work_lock);
        run.cycles = placing_cycles({}, words.write_mark());
        run.started = env.clock.now();
        run.total = words.untaken();
        current = &run;
    }
    // The main thread writes the console: a console window that holds up its writer holds up no
    // worker.
    std::shared_ptr<void> handoff = env.console.hand_off();
    // A worker beyond the number of keywords would find nothing to do: its line is enough.
    const std::size_t to_start = std::min(count, words.untaken());
    std::vector<std::thread> workers;
    workers.reserve(to_start);  // a thread started is never lost to a vector that can't grow
    for (std::size_t i = 0; i < count; ++i) {
        print_line(env.console, {"并发", std::to_string(i)});
        if (i >= to_start) continue;
        try {
            std::lock_guard<std::mutex> hold(work_lock);
            workers.push_back(env.clock.start_thread(batch));
            ++run.running;
        } catch (const std::exception& cause) {
            print_line(env.console,
                       {"无法启动并发 " + std::to_string(i) + "（" + cause.what() +
                        "），以已启动的 " + std::to_string(workers.size()) + " 个并发继续。"});
            break;
        }
    }
    // While the workers run, the main thread keeps the keyword file and the console up to date.
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(work_lock);
            if (run.running == 0) break;
            const auto now = env.clock.now();
            const auto cycle = run.cycles.next_due(words.write_mark());
            env.clock.wait_until(
                hold, run.worker_ended,
                cycle ? std::min(*cycle, now + keeping_interval) : now + keeping_interval);
        }
        // The title first: a keyword file slow to flush must not hold up its countdown.
        show_progress(run, false);
        keep_keyword_file(run);
        env.console.flush();
    }
    for (std::thread& worker : workers) worker.join();
    {
        // No halt came: what was kept for one failed for reasons of its own.
        std::unique_lock<std::mutex> hold(work_lock);
        if (!run.halted) try {
                record_kept(run, hold);
            } catch (const std::exception& cause) {
                stop(run, stop_reason::worker_stopped, std::string("错误：") + cause.what() + "。");
            }
    }
    close_keyword_file(run);
    {
        // Articles a failed flush left without their names: their keywords are still listed.
        std::lock_guard<std::mutex> hold(work_lock);
        for (const placement& article : std::exchange(run.placing, {}))
            env.disk.remove(article.temporary);
    }
    handoff.reset();  // the files are done: now the console may keep the main thread waiting
    show_progress(run, true);  // the totals stay there while the closing prompt waits
    std::lock_guard<std::mutex> hold(work_lock);
    current = nullptr;
    const int status = run.phase.exit_status();
    if (status == 0) return 0;
    // The count is of the lines that file holds: finished keywords the run could not cut away count
    // too.
    print_line(env.console, {"还有 " + std::to_string(run.keeper.held_lines(words)) +
                             " 个关键字未完成，仍保留在 " + run.keeper.holder() + " 中。"});
    // Lines of the run may have scrolled the halt away: what to mend comes last, before the prompt.
    if (run.halted) print_line(env.console, {closing_line(*run.halted)});
    return status;
}

int doc(const environment& env, const run_options& options) {
    const int status = run_workers(worker_count(config), env, options);
    env.console
        .discard_typed_input();  // an Enter pressed during the run must not answer this prompt
    env.console.prompt("程序运行完毕。回车结束！");
    return status;
}
