/*
 * Turns the run's counts, state and events into the Chinese text the operator reads. During the
 * run, notes of the finished count go into recent_rate, whose rate reaches running_title through
 * progress; closing_title words the same struct at the end. Events take another path: line_of
 * visits the variant with wording, which picks the sentence by the event's type. Only recent_rate
 * keeps anything between calls.
 */
#include "run/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "run/service_signal.h"

namespace {

// Halves up: printf's rounding to even would show a rate of 0.5 a second as 0.
std::string whole(double value) { return std::to_string(std::lround(value)); }

}  // namespace

// Cuts to whole seconds, so 1500 ms reads as 1 秒. Minutes are used just for exact multiples: 1800
// s is 30 分钟, but 90 s stays 90 秒.
std::string span_text(std::chrono::milliseconds span) {
    const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(span).count());
    if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " 分钟";
    return std::to_string(seconds) + " 秒";
}

std::string duration_text(std::chrono::steady_clock::duration taken) {
    const long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(taken).count());
    char text[64];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld小时%02ld分%02ld秒", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "%ld分%02ld秒", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld秒", seconds);
    return text;
}

// Must be called in time order with a count that doesn't fall, as per_second subtracts unsigned
// counts. Samples are dated by time worked, not by the clock. The oldest goes once the next one is
// a full window old, so with a note each second they settle at 31 samples spanning 30 s.
void recent_rate::note(std::chrono::steady_clock::time_point now, std::size_t done, bool paused) {
    if (started_ && !paused) worked_ += now - last_;
    started_ = true;
    // Moves on during a pause too; otherwise the first note after a five-minute pause would add
    // those 300 s to the time worked and drag the rate down.
    last_ = now;
    if (paused) return;
    samples_.push_back({worked_, done});
    while (samples_.size() > 2 && worked_ - samples_[1].worked >= window) samples_.pop_front();
}

double recent_rate::per_second() const {
    if (samples_.size() < 2) return 0;
    const double seconds =
        std::chrono::duration<double>(samples_.back().worked - samples_.front().worked).count();
    return seconds > 0 ? double(samples_.back().done - samples_.front().done) / seconds : 0;
}

std::string running_title(const progress& now) {
    const std::size_t done = now.written + now.failed;
    const double rate = now.per_second;
    char per_second[32];
    std::snprintf(per_second, sizeof per_second, "%.1f", rate);
    // Both are unsigned, so more done than the total would otherwise wrap to a huge number left.
    const std::size_t left = now.total > done ? now.total - done : 0;
    std::string title = "article_batch：已完成 " + std::to_string(done) + "/" +
                        std::to_string(now.total) + "，失败 " + std::to_string(now.failed) +
                        "，每秒 " + per_second + " 个";
    // 880 left at 2.0 a second is 440 s, shown as 7分20秒; the test of rate also keeps the division
    // from zero.
    if (rate > 0 && now.written_per_second > 0)  // while nothing succeeds, nothing will end it
        title += "，预计还需 " + duration_text(std::chrono::seconds(long(double(left) / rate)));
    if (now.service.pace > 0) {
        title += "，服务限速，当前每秒约 " + whole(now.service.pace) + " 个请求";
    }
    // At most one notice goes in front, and the order of these returns ranks them: a pause the
    // service asked for, then an outage, then the row of keywords without a reply.
    if (!now.paused_until.empty()) return "服务要求暂停，" + now.paused_until + " 继续 — " + title;
    if (now.service.paused) {
        // Rounded up, so 22.1 s shows as 23 and the count reaches 0 just when the probe is due; an
        // overdue, negative wait is held at 0 below.
        const auto wait = std::chrono::ceil<std::chrono::seconds>(now.service.until_probe);
        return "无法连接服务，已暂停，" +
               (now.service.probing
                    ? std::string("正在用一个关键字重试")
                    : std::to_string(std::max<long>(long(wait.count()), 0)) + " 秒后重试") +
               " — " + title;
    }
    if (now.service.unanswered_row >= unanswered_warning)
        return "连续 " + std::to_string(now.service.unanswered_row) +
               " 个关键字无法连接服务，请检查 api 和网络 — " + title;
    return title;
}

std::string closing_title(const progress& end) {
    const std::string ended = !end.stopped             ? "完成"
                              : end.stop_cause.empty() ? "已提前停止"
                                                       : "已提前停止（" + end.stop_cause + "）";
    std::string title = "article_batch：" + ended + " — 写出 " + std::to_string(end.written) +
                        "，失败 " + std::to_string(end.failed) + "，剩余 " +
                        std::to_string(end.unfinished) + "，用时 " + duration_text(end.taken);
    if (end.service.unanswered_row >= unanswered_warning)
        title += " — 最后连续 " + std::to_string(end.service.unanswered_row) +
                 " 个关键字无法连接服务，请检查 api 和网络";
    return title;
}

namespace {

// Has an overload for each type in run_event; std::visit won't compile for an event without one.
// local_time is held by reference, so the object must not outlive the call of line_of that makes
// it.
struct wording {
    const local_time_text& local_time;

    // The proxy is tested first, so it is named whatever the other fields say. A gateway status
    // with silent set means the tries were mixed, and the last wording covers both.
    std::string operator()(const event::outage_began& e) const {
        // A gateway that answers says the service behind it is down; silence blames the way there.
        const std::string row = "连续 " + std::to_string(e.row) + " 个关键字";
        const std::string what =
            !e.proxy.empty()
                ? "无法连接代理 " + e.proxy + "：" + row +
                      "都没能连上这个代理（系统的代理设置所指定），请检查代理是否正常。"
            : !e.gateway ? "无法连接服务：" + row + "没有收到任何回复，请检查 api 和网络。"
            : !e.silent
                ? "服务暂时不可用：" + row + "只收到网关或代理的错误回复（" +
                      std::to_string(e.gateway) + "），服务本身可能停了，请检查服务是否正常。"
                : "无法连接服务：" + row +
                      "没有收到任何回复，或只收到网关的错误回复，请检查 api 和网络。";
        return what + "暂停开始新的关键字，每 " + span_text(e.first_probe) + "用一个关键字重试（" +
               span_text(e.steady_probing) + "后间隔逐次加倍至 " + span_text(e.longest_probe) +
               "），服务恢复后自动继续；" + span_text(e.give_up_after) + "内仍无回复则结束运行。";
    }
    std::string operator()(const event::service_back&) const { return "服务已恢复，继续运行。"; }
    // 0.5 is where whole starts to give 1; anything less would read as 0 a second.
    std::string operator()(const event::slowing_down& e) const {
        // Before the service accepted anything there is no rate to give.
        const std::string rate =
            e.accepted >= 0.5 ? "，当前每秒约 " + whole(e.accepted) + " 个" : std::string();
        return "服务要求放慢速度：自动放慢请求" + rate + "；被拒绝的关键字稍后再做，不算失败。";
    }
    std::string operator()(const event::pausing& e) const {
        return "服务要求暂停，到 " + local_time(e.until) + " 再继续" +
               (e.capped ? "（它要求的更久，最多等 " + span_text(e.longest) + "）"
                         : std::string()) +
               "。";
    }
    std::string operator()(const event::halted& e) const {
        const named_fault named = name_fault(e.cause);
        return "错误：" + std::string(e.first ? "最先完成的 " : "连续 ") + std::to_string(e.count) +
               " 个关键字都失败了，原因相同：" + named.fault + "，" + named.advice +
               "。不再开始新的关键字；这些关键字不算失败，仍留在词库中。";
    }
    // A single try without any reply is enough for the plain wording: silent with a gateway status
    // of 502 still says that no reply came.
    std::string operator()(const event::service_gone& e) const {
        if (e.gateway && !e.silent)
            return "错误：服务在 " + span_text(e.after) + "内一直只有网关或代理的错误回复（" +
                   std::to_string(e.gateway) + "），运行结束。";
        return "错误：服务在 " + span_text(e.after) + "内一直没有回复，运行结束。";
    }
    std::string operator()(const event::service_refusing& e) const {
        return "错误：服务在 " + span_text(e.after) +
               "内一直拒绝请求（要求放慢），没有接受任何关键字，运行结束。";
    }
};

}  // namespace

std::string line_of(const run_event& said, const local_time_text& local_time) {
    return std::visit(wording{local_time}, said);
}

// Asks name_fault just as the halted event's line does, so the cause and advice come from one
// place.
std::string closing_line(const event::halted& halt) {
    const named_fault named = name_fault(halt.cause);
    return "运行已提前停止，原因：" + named.fault + "。" + named.advice +
           "，改好后再次启动即可继续。";
}
