// The progress the window's title shows, from counts and times: never among the console lines.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

/// So many keywords in a row without a reply, and the title says so.
inline constexpr std::size_t unanswered_warning = 10;

struct progress {
    std::size_t total = 0, written = 0, failed = 0;
    std::size_t unfinished = 0;              // at the end: what is still listed
    std::chrono::steady_clock::duration taken{};  // since the run began
    std::size_t unanswered_row = 0;          // keywords in a row without any reply
    bool paused = false;                     // an outage: no keyword is taken
    bool probing = false;                    // one keyword tries the service
    std::chrono::steady_clock::duration until_probe{};
    double pace = 0;            // requests a second while the service throttles; 0: it doesn't
    std::string paused_until;   // the end of a pause the service asked for ("14:05:09"); empty: none
};

/// The title during the run (done of total, failed, per second, time left, an outage in front).
std::string running_title(const progress& now);
/// The title at the end: the totals and the time taken.
std::string closing_title(const progress& end);

/// "30 秒", "30 分钟".
std::string span_text(std::chrono::milliseconds span);
/// "2分05秒", "1小时02分05秒".
std::string duration_text(std::chrono::steady_clock::duration taken);
