// Everything the tool does outside itself, behind one seam: the disk, the
// article service, the console and the clock. main passes the real one down by
// reference; tests pass a fake one (testing/fake_environment). Nothing keeps it
// in a global.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "config/config_file.h"
#include "files/disk.h"
#include "run/article_service.h"
#include "run/proxy_choice.h"

/// The console as the tool speaks to it: whole lines, prompts and the window's title.
struct console_io {
    /// Writes one or more lines (LF between them, none after the last), whole and together.
    std::function<void(std::string_view lines)> write;
    /// prompt: the text, then one line of input; empty when input has ended.
    std::function<std::string(std::string_view text)> prompt;
    std::function<void(std::string_view text)> title;
    /// Writes what has gathered, without waiting on a console that holds up its writer.
    std::function<void()> flush;
    /// Drops what was typed before now.
    std::function<void()> discard_typed_input;
    /// While what it returns lives, lines only gather, and flush writes them.
    std::function<std::shared_ptr<void>()> hand_off;
};

/// The parts joined by one space, as one line.
void print_line(const console_io& console, std::initializer_list<std::string_view> parts);
/// Several lines, each made as print_line makes one, with no other line between them.
void print_lines(const console_io& console,
                 std::initializer_list<std::initializer_list<std::string_view>> lines);

/// The time, and waiting for it.
struct clock_io {
    std::function<std::chrono::steady_clock::time_point()> now;
    /// Waits on `wake` (`hold` locked) until it is notified or the time is
    /// `until`; may return early, so callers look again.
    std::function<void(std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                       std::chrono::steady_clock::time_point until)>
        wait_until;
    std::function<void(std::chrono::steady_clock::duration span)> sleep_for;
    /// The time of day, only to show when something ends.
    std::function<std::chrono::system_clock::time_point()> wall;
    /// Starts a thread that runs `body` and may wait on this clock; joinable.
    /// A manual clock counts it, to move on only while every thread waits.
    std::function<std::thread(std::function<void()> body)> start_thread;
};

/// The article service: send_post with so many attempts, each carrying the keyword's idempotency
/// key.
using service_io =
    std::function<service_reply(const ConfigMap& param, int attempts, const std::string& key)>;

/// The proxy the system's settings name for the service's address.
using proxy_io = std::function<proxy_choice(const std::string& url)>;

struct environment {
    disk_io disk;
    service_io service;
    console_io console;
    clock_io clock;
    proxy_io proxy_for = {};  // the machine's own only: start-up alone asks it
};

/// The machine's own: its disk, send_post (its retry lines on this console,
/// through service_proxy), the process's console, the steady clock, the
/// system's proxy settings.
const environment& real_environment();
