// What the run says: the line of each event its rules report, and the
// progress the window's title shows (never among the console lines).
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "run/run_event.h"

/// So many keywords in a row without a reply, and the title says so.
inline constexpr std::size_t unanswered_warning = 10;

struct progress {
    std::size_t total = 0, written = 0, failed = 0;
    double per_second = 0;          // keywords done a second lately (recent_rate)
    double written_per_second = 0;  // articles written a second lately: none, and no time left
    std::size_t unfinished = 0;     // at the end: what is still listed
    std::chrono::steady_clock::duration taken{};  // since the run began
    service_view service;
    std::string paused_until;  // the end of a pause the service asked for ("14:05:09"); empty: none
    bool stopped = false;      // at the end: work stopped early
    std::string stop_cause;    // and why, where the title can say it in a few words
};

/// Keywords done a second over the last `window` of work. Time the run is
/// paused (an outage) is no work: the rate is held through it, neither falling
/// nor stretching the time left.
class recent_rate {
   public:
    static constexpr std::chrono::steady_clock::duration window = std::chrono::seconds(30);
    void note(std::chrono::steady_clock::time_point now, std::size_t done, bool paused);
    double per_second() const;

   private:
    struct sample {
        std::chrono::steady_clock::duration worked;
        std::size_t done;
    };
    std::deque<sample> samples_;  // oldest first, spanning the window and one before it
    std::chrono::steady_clock::duration worked_{};
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

/// The title during the run (done of total, failed, per second, time left, an outage in front).
std::string running_title(const progress& now);
/// The title at the end: the totals and the time taken.
std::string closing_title(const progress& end);

/// "30 秒", "30 分钟".
std::string span_text(std::chrono::milliseconds span);
/// "2分05秒", "1小时02分05秒".
std::string duration_text(std::chrono::steady_clock::duration taken);

/// A time of the run's clock as the operator's clock shows it ("14:05:09").
using local_time_text = std::function<std::string(std::chrono::steady_clock::time_point)>;
/// The console line that says the event.
std::string line_of(const run_event& said, const local_time_text& local_time);
/// The halt's cause and what to check, said again as the run ends.
std::string closing_line(const event::halted& halt);
