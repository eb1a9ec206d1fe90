// The manual clock the run's tests stand on: it must stand still while any
// thread it counts is busy, and move to the nearest deadline once all wait.
#include "testing/fake_environment.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/temp_folder.h"

namespace {

using std::chrono::seconds;

TEST(ManualClock, MovesToTheNearestDeadlineOnlyWhenEveryThreadWaits) {
    manual_clock clock;
    const clock_io io = clock.io();
    const manual_clock::time_point start = clock.now();
    manual_clock::time_point woke[2];
    const auto sleeper = [&](int i, seconds span) {
        return io.start_thread([&, i, span] {
            io.sleep_for(span);
            woke[i] = clock.now();
        });
    };
    std::thread late = sleeper(0, seconds(5));
    std::thread early = sleeper(1, seconds(2));
    // Both wait, but this thread, which the clock counts too, is busy: the time stands.
    EXPECT_TRUE(eventually([&] { return clock.waiting() == 2; }));
    EXPECT_EQ(clock.now(), start);
    io.sleep_for(seconds(10));  // now all wait: 2 s, then 5 s, then 10 s
    early.join();
    late.join();
    EXPECT_EQ(woke[1], start + seconds(2));
    EXPECT_EQ(woke[0], start + seconds(5));
    EXPECT_EQ(clock.now(), start + seconds(10));
    EXPECT_EQ(clock.waiting(), 0u);
}

}  // namespace
