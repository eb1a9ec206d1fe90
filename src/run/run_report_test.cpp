/*
 * Pins the exact text of the titles and console lines, and the rate behind them. Titles start from
 * counts, which fills a progress from totals; a test then sets the fields it is about and compares
 * the whole string. The rate and event tests use made-up times, so no real clock or waiting is
 * involved, and a change of wording in run_report fails here.
 */
#include "run/run_report.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

// Uses the average over the whole run in place of recent_rate: 100 written and 20 failed in 60 s
// give 2.0 a second. A run of no length gets rates of 0 instead of a division by zero.
progress counts(std::size_t total, std::size_t written, std::size_t failed, long taken) {
    progress now;
    now.total = total;
    now.written = written;
    now.failed = failed;
    now.taken = seconds(taken);
    now.per_second = taken > 0 ? double(written + failed) / double(taken) : 0;
    now.written_per_second = taken > 0 ? double(written) / double(taken) : 0;
    return now;
}

TEST(Progress, TheTitleDuringTheRun) {
    // Has both an outage and a row past the warning's 10, so its title shows that the outage
    // notice wins. probing and overdue are copies, made after the fields below are set.
    progress paused = counts(1000, 100, 20, 60);
    paused.service.paused = true;
    paused.service.unanswered_row = 12;
    paused.service.until_probe = std::chrono::milliseconds(22100);
    progress probing = paused;
    probing.service.probing = true;
    // Exactly at unanswered_warning, the shortest row that warns; nothing is done yet, so no time
    // left is given.
    progress unanswered = counts(10, 0, 0, 3);
    unanswered.service.unanswered_row = 10;
    progress paced = counts(1000, 100, 20, 60);
    paced.service.pace = 97.4;
    // Copied from paced, so the pause goes in front while the throttled pace stays at the end.
    progress asked_to_pause = paced;
    asked_to_pause.paused_until = "12:10:00";
    // All 120 failed: the rate is 2.0 a second, yet the title gives no time left because nothing
    // was written.
    progress nothing_succeeds = counts(1000, 0, 120, 60);
    progress overdue = paused;
    // A probe three seconds late: the title must show 0, not -3.
    overdue.service.until_probe = -seconds(3);
    const struct {
        progress now;
        const char* title;
    } cases[] = {
        {counts(10, 0, 0, 0), "article_batch：已完成 0/10，失败 0，每秒 0.0 个"},
        {nothing_succeeds, "article_batch：已完成 120/1000，失败 120，每秒 2.0 个"},
        {counts(1000, 100, 20, 60),
         "article_batch：已完成 120/1000，失败 20，每秒 2.0 个，预计还需 7分20秒"},
        {counts(100000, 50000, 0, 30),
         "article_batch：已完成 50000/100000，失败 0，每秒 1666.7 个，预计还需 30秒"},
        {counts(1000000, 1, 0, 10),
         "article_batch：已完成 1/1000000，失败 0，每秒 0.1 个，预计还需 2777小时46分30秒"},
        {paused,
         "无法连接服务，已暂停，23 秒后重试 — article_batch：已完成 120/1000，失败 20，每秒 2.0 "
         "个，预计还需 7分20秒"},
        {probing,
         "无法连接服务，已暂停，正在用一个关键字重试 — article_batch：已完成 120/1000，失败 "
         "20，每秒 2.0 个，预计还需 7分20秒"},
        {overdue,
         "无法连接服务，已暂停，0 秒后重试 — article_batch：已完成 120/1000，失败 20，每秒 2.0 "
         "个，预计还需 7分20秒"},
        {unanswered,
         "连续 10 个关键字无法连接服务，请检查 api 和网络 — article_batch：已完成 0/10，失败 "
         "0，每秒 0.0 个"},
        {paced,
         "article_batch：已完成 120/1000，失败 20，每秒 2.0 个，预计还需 "
         "7分20秒，服务限速，当前每秒约 97 个请求"},
        {asked_to_pause,
         "服务要求暂停，12:10:00 继续 — article_batch：已完成 120/1000，失败 20，每秒 2.0 "
         "个，预计还需 7分20秒，服务限速，当前每秒约 97 个请求"},
    };
    for (const auto& c : cases) EXPECT_EQ(running_title(c.now), c.title);
}

TEST(Progress, TheTitleAtTheEnd) {
    // 3725 s is 3600 + 120 + 5: one hour, two minutes and five seconds, the last two padded to two
    // digits.
    progress end = counts(100, 90, 4, 3725);
    end.unfinished = 6;
    EXPECT_EQ(closing_title(end),
              "article_batch：完成 — 写出 90，失败 4，剩余 6，用时 1小时02分05秒");
    progress stopped = end;
    stopped.stopped = true;
    EXPECT_EQ(closing_title(stopped),
              "article_batch：已提前停止 — 写出 90，失败 4，剩余 6，用时 1小时02分05秒");
    stopped.stop_cause = "服务回复 401（需要登录）";
    EXPECT_EQ(closing_title(stopped),
              "article_batch：已提前停止（服务回复 401（需要登录）） — 写出 "
              "90，失败 4，剩余 6，用时 1小时02分05秒");
    // Set on end, from which stopped was copied earlier, so the warning is checked after 完成 and
    // not after a stop.
    end.service.unanswered_row = 11;
    EXPECT_EQ(closing_title(end),
              "article_batch：完成 — 写出 90，失败 4，剩余 6，用时 1小时02分05秒 — 最后连续 11 "
              "个关键字无法连接服务，请检查 api 和网络");
}

TEST(Progress, TheRateIsOfTheLastHalfMinuteOfWorkAndHeldThroughAPause) {
    const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    recent_rate rate;
    EXPECT_EQ(rate.per_second(), 0);
    // 100 a second for a minute, then 10 a second: after half a minute only the 10 count.
    std::size_t done = 0;
    auto now = start;
    // The first note adds nothing, so 60 s bring 6000. The loop leaves now one second past its
    // last note, and the next loop goes on without a gap.
    for (int s = 0; s <= 60; ++s, now += seconds(1)) rate.note(now, done += (s ? 100 : 0), false);
    EXPECT_NEAR(rate.per_second(), 100, 0.01);
    // The window then runs from 45 s to 75 s of work: 15 s at 100 and 15 s at 10 make 1650, which
    // over 30 s is 55.
    for (int s = 0; s < 15; ++s, now += seconds(1)) rate.note(now, done += 10, false);
    EXPECT_NEAR(rate.per_second(), 55, 0.01);  // half of each
    // Paused for five minutes: nothing done, and the rate stays as it was.
    for (int s = 0; s < 300; ++s, now += seconds(1)) rate.note(now, done, true);
    EXPECT_NEAR(rate.per_second(), 55, 0.01);
    // Back at work: the window goes on from where the pause began.
    for (int s = 0; s < 30; ++s, now += seconds(1)) rate.note(now, done += 10, false);
    // The window is now 75 s to 105 s of work, starting at the last note before the pause: 300
    // done over 30 s.
    EXPECT_NEAR(rate.per_second(), 10, 0.01);
}

TEST(Progress, SpansInWholeMinutesOrSeconds) {
    EXPECT_EQ(span_text(seconds(30)), "30 秒");
    EXPECT_EQ(span_text(std::chrono::minutes(30)), "30 分钟");
    EXPECT_EQ(span_text(seconds(90)), "90 秒");
}

TEST(RunReport, EachEventHasItsLine) {
    using std::chrono::minutes;
    const auto at = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    // The halted rows expect the words name_fault gives for this status and kind, so a change
    // there shows up here too.
    try_met refused;
    refused.status = 404;
    refused.kind = try_kind::not_article;
    // The rows fill the events by position, and outage_began's four durations share one type, so
    // swapped values would still compile. In order they are the first gap between probes, how long
    // it stays steady, the longest gap and the limit for giving up.
    const struct {
        run_event said;
        const char* line;
    } cases[] = {
        {event::outage_began{12, true, 502, seconds(1), seconds(10), seconds(5), minutes(30)},
         "无法连接服务：连续 12 个关键字没有收到任何回复，或只收到网关的错误回复，请检查 api "
         "和网络。暂停开始新的关键字，每 1 秒用一个关键字重试（10 秒后间隔逐次加倍至 5 "
         "秒），服务恢复后自动继续；30 分钟内仍无回复则结束运行。"},
        // Silence blames the way to the service; a gateway's reply, the service behind it.
        {event::outage_began{10, true, 0, seconds(1), seconds(10), seconds(5), minutes(30)},
         "无法连接服务：连续 10 个关键字没有收到任何回复，请检查 api "
         "和网络。暂停开始新的关键字，每 1 秒用一个关键字重试（10 秒后间隔逐次加倍至 5 "
         "秒），服务恢复后自动继续；30 分钟内仍无回复则结束运行。"},
        {event::outage_began{10, false, 504, seconds(1), seconds(10), seconds(5), minutes(30)},
         "服务暂时不可用：连续 10 个关键字只收到网关或代理的错误回复（504），服务本身可能停了，"
         "请检查服务是否正常。暂停开始新的关键字，每 1 秒用一个关键字重试（10 秒后间隔逐次加倍至 5 "
         "秒），服务恢复后自动继续；30 分钟内仍无回复则结束运行。"},
        // The system's proxy out of reach: it is named, not api.
        {event::outage_began{10, true, 0, seconds(1), seconds(10), seconds(5), minutes(30),
                             "http://127.0.0.1:3128"},
         "无法连接代理 http://127.0.0.1:3128：连续 10 "
         "个关键字都没能连上这个代理（系统的代理设置所指定），"
         "请检查代理是否正常。暂停开始新的关键字，每 1 秒用一个关键字重试（10 秒后间隔逐次加倍至 5 "
         "秒），服务恢复后自动继续；30 分钟内仍无回复则结束运行。"},
        {event::service_back{}, "服务已恢复，继续运行。"},
        {event::slowing_down{7.6},
         "服务要求放慢速度：自动放慢请求，当前每秒约 8 个；被拒绝的关键字稍后再做，不算失败。"},
        {event::slowing_down{0.5},
         "服务要求放慢速度：自动放慢请求，当前每秒约 1 个；被拒绝的关键字稍后再做，不算失败。"},
        {event::slowing_down{0},
         "服务要求放慢速度：自动放慢请求；被拒绝的关键字稍后再做，不算失败。"},
        {event::pausing{at, false, minutes(10)}, "服务要求暂停，到 12:10:00 再继续。"},
        {event::pausing{at, true, minutes(10)},
         "服务要求暂停，到 12:10:00 再继续（它要求的更久，最多等 10 分钟）。"},
        {event::halted{20, true, refused},
         "错误：最先完成的 20 个关键字都失败了，原因相同：服务回复 "
         "404（没有这个地址，或它不收 POST），请检查 config.py 中的 api "
         "是否正确。不再开始新的关键字；这些关键字不算失败，仍留在词库中。"},
        {event::halted{50, false, refused},
         "错误：连续 50 个关键字都失败了，原因相同：服务回复 "
         "404（没有这个地址，或它不收 POST），请检查 config.py 中的 api "
         "是否正确。不再开始新的关键字；这些关键字不算失败，仍留在词库中。"},
        {event::service_gone{minutes(30), true, 502},
         "错误：服务在 30 分钟内一直没有回复，运行结束。"},
        {event::service_gone{minutes(30), false, 502},
         "错误：服务在 30 分钟内一直只有网关或代理的错误回复（502），运行结束。"},
        {event::service_refusing{minutes(30)},
         "错误：服务在 30 分钟内一直拒绝请求（要求放慢），没有接受任何关键字，运行结束。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_of(c.said,
                          [&](std::chrono::steady_clock::time_point when) {
                              // Any other time gives a question mark, so the hour in the pausing
                              // lines proves that until was passed on unchanged.
                              return when == at ? std::string("12:10:00") : std::string("?");
                          }),
                  c.line);
}

}  // namespace
