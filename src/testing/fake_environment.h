// One fake environment for the run's tests: the forgetting disk, a manual
// clock, a recording console and a scripted service. Nothing in it sleeps:
// time moves on only while every thread of the run waits on the clock, to the
// nearest time one of them waits for, so a run of minutes takes moments and
// goes the same way on a loaded machine.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "environment.h"
#include "testing/forgetting_disk.h"

/// The threads it counts are those it started and the one that made it, the
/// test's own, which drives the run: when all of them wait, the time moves to
/// the nearest time one of them waits for.
class manual_clock {
   public:
    using time_point = std::chrono::steady_clock::time_point;
    clock_io io();
    time_point now() const;
    /// Moves the time on by hand (for units driven without threads).
    void advance(std::chrono::steady_clock::duration span);
    /// How many threads wait on it now.
    std::size_t waiting() const;

   private:
    void wait_until(std::unique_lock<std::mutex>& hold, std::condition_variable& wake,
                    time_point until);
    std::thread start_thread(std::function<void()> body);
    void thread_ended();
    void move_on();  // under lock_

    mutable std::mutex lock_;
    static constexpr time_point start_ = time_point() + std::chrono::hours(1);
    time_point now_ = start_;
    std::size_t threads_ = 1, waiting_ = 0;
    std::multiset<time_point> deadlines_;
};

class recording_console {
   public:
    console_io io();
    /// Every line written, each ended by LF.
    std::string printed() const;
    /// Every title shown, in order.
    std::vector<std::string> titles() const;
    /// The answers the prompts get, in order; once they run out, input has ended.
    std::vector<std::string> answers;

   private:
    mutable std::mutex lock_;
    std::string printed_;
    std::vector<std::string> titles_;
    std::size_t answered_ = 0;
};

class fake_environment {
   public:
    /// A disk holding `files`, the clock at an arbitrary start, no service.
    explicit fake_environment(const std::map<std::string, std::string>& files);
    fake_environment(const fake_environment&) = delete;
    fake_environment& operator=(const fake_environment&) = delete;

    forgetting_disk disk;
    manual_clock clock;
    recording_console console;
    /// The scripted service: set by the test; it may wait with `clock`'s sleep_for.
    service_io service;
    /// All of it as the run sees it.
    const environment& env() const { return env_; }

   private:
    environment env_;
};
