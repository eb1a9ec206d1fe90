/*
 * Replaces real time, the terminal and the service with things a test controls. Threads that wait
 * on the clock register a deadline and then look again every millisecond of real time; one that
 * finds all counted threads waiting moves the shared time to the earliest deadline. Threads must
 * be started through the clock's own start_thread to be counted. The lambdas handed out by the
 * io() functions keep `this`, so the clock and the console must outlive them.
 */
#include "testing/fake_environment.h"

#include <algorithm>

clock_io manual_clock::io() {
    return {
        [this] { return now(); },
        [this](std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
               time_point until) { wait_until(hold, wake, until); },
        [this](std::chrono::steady_clock::duration span) {
            // Nobody can notify this private condition, so only the time ends the sleep. The loop
            // is needed because wait_until takes a spurious wake-up for a notify and returns
            // early.
            std::mutex own;
            std::condition_variable nobody;
            std::unique_lock<std::mutex> hold(own);
            const time_point until = now() + span;
            while (now() < until) wait_until(hold, nobody, until);
        },
        // Noon, 2 March 2027 (UTC), when the clock started.
        [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1803988800)) +
                   (now() - start_);
        },
        [this](std::function<void()> body) { return start_thread(std::move(body)); },
    };
}

std::thread manual_clock::start_thread(std::function<void()> body) {
    // Counted before it starts: the time must not move on while it is on its way.
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++threads_;
    }
    try {
        return std::thread([this, body = std::move(body)] {
            // Its destructor takes the thread off the count once body has returned; otherwise the
            // time would stand still for the threads still waiting.
            struct at_end {
                manual_clock& clock;
                ~at_end() { clock.thread_ended(); }
            } counted{*this};
            body();
        });
    } catch (...) {
        thread_ended();
        throw;
    }
}

void manual_clock::thread_ended() {
    std::lock_guard<std::mutex> hold(lock_);
    --threads_;
    move_on();
}

std::size_t manual_clock::waiting() const {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
}

manual_clock::time_point manual_clock::now() const {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
}

void manual_clock::advance(std::chrono::steady_clock::duration span) {
    std::lock_guard<std::mutex> hold(lock_);
    now_ += span;
}

void manual_clock::move_on() {
    // A deadline stays in the set until its owner has woken and erased it, so with waits for 2 s
    // and 5 s the time stops at 2 s until that thread is up. std::max keeps the time from going
    // back when advance() has already passed the earliest deadline.
    if (waiting_ >= threads_ && !deadlines_.empty()) now_ = std::max(now_, *deadlines_.begin());
}

void manual_clock::wait_until(std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                              time_point until) {
    {
        std::lock_guard<std::mutex> mine(lock_);
        if (now_ >= until) return;
        ++waiting_;
        deadlines_.insert(until);
    }
    // Starts as a timeout so that the first pass checks the time instead of taking itself for
    // notified.
    for (std::cv_status woken = std::cv_status::timeout;;) {
        {
            std::lock_guard<std::mutex> mine(lock_);
            move_on();
            if (woken == std::cv_status::no_timeout || now_ >= until) {
                --waiting_;
                // By iterator: erasing by value would also drop equal deadlines of other threads.
                deadlines_.erase(deadlines_.find(until));
                return;
            }
        }
        // A notify ends the wait; the short real pause only looks at the clock again, so a
        // move of the time that came between the look and the wait is never missed.
        woken = wake.wait_for(hold, std::chrono::milliseconds(1));
    }
}

console_io recording_console::io() {
    return {
        [this](std::string_view lines) {
            std::lock_guard<std::mutex> hold(lock_);
            printed_.append(lines).push_back('\n');
        },
        [this](std::string_view text) {
            std::lock_guard<std::mutex> hold(lock_);
            printed_ += text;
            return answered_ < answers.size() ? answers[answered_++] : std::string();
        },
        [this](std::string_view text) {
            std::lock_guard<std::mutex> hold(lock_);
            titles_.emplace_back(text);
        },
        [] {},
        [] {},
        [] { return std::shared_ptr<void>(); },
    };
}

std::string recording_console::printed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return printed_;
}

std::vector<std::string> recording_console::titles() const {
    std::lock_guard<std::mutex> hold(lock_);
    return titles_;
}

// env_ is declared last, so disk, clock and console exist when their io() is called. `service` is
// looked up at each call, so a test can set it after construction.
fake_environment::fake_environment(const std::map<std::string, std::string>& files)
    : disk(files),
      env_{disk.io(),
           [this](const ConfigMap& param, int attempts, const std::string& key) {
               return service(param, attempts, key);
           },
           console.io(), clock.io()} {}
