#include "run/pace.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
const auto start = ledger_clock::time_point() + std::chrono::hours(1);

// A pace past its finding phase: the service accepted `rate` a second for a second, then
// throttled twice, the second time once the rate could be measured.
struct found {
    pace_options options;
    pace rule{options, 4};
    ledger_clock::time_point now = start;
    explicit found(double rate) {
        for (int i = 0; i < int(rate); ++i) {
            rule.accepted(now);
            now += std::chrono::duration_cast<ledger_clock::duration>(
                std::chrono::duration<double>(1 / rate));
        }
        rule.throttled(now - 2 * options.finding_span);  // the first: the finding begins
        rule.throttled(now);
    }
};

TEST(Pace, NoneUntilTheServiceThrottlesThenFromAGuessDoublingUntilTurnedAway) {
    pace_options options;
    pace rule(options, 8);
    EXPECT_FALSE(rule.per_second(start));
    EXPECT_FALSE(rule.wait_until(start));
    EXPECT_TRUE(rule.throttled(start));  // said once
    // A request a second for each worker when fewer came before (a burst tells no rate).
    EXPECT_DOUBLE_EQ(*rule.per_second(start), 8);
    EXPECT_NEAR(*rule.per_second(start + options.finding_doubling), 16, 0.01);
    // Turned away again soon after: no cut within finding_reaction, then halved.
    EXPECT_FALSE(rule.throttled(start + options.finding_reaction / 2));
    const auto later = start + 2 * options.finding_reaction;
    const double before = *rule.per_second(later);
    rule.throttled(later);
    EXPECT_NEAR(*rule.per_second(later), before / 2, 0.01);
    EXPECT_FALSE(rule.throttled(later + seconds(1)));  // never said twice
}

TEST(Pace, WhatTheServiceAcceptedIsMeasuredOverTheMetersWindow) {
    pace_options options;
    pace rule(options, 64);
    EXPECT_EQ(rule.accepted_per_second(start), 0);
    // 50 a second for three seconds: the window's two seconds of it count, whatever the workers.
    auto now = start;
    for (int i = 0; i < 150; ++i, now += milliseconds(20)) rule.accepted(now);
    EXPECT_NEAR(rule.accepted_per_second(now), 50, 1);
    // A burst all at one moment tells no rate: that few over the window.
    pace burst(options, 64);
    for (int i = 0; i < 10; ++i) burst.accepted(start);
    EXPECT_NEAR(burst.accepted_per_second(start), 10 / 2.0, 1e-9);
}

TEST(Pace, TheRateFoundIsWhatTheServiceAcceptedLessAShare) {
    for (double rate : {20.0, 100.0, 1000.0}) {
        SCOPED_TRACE(rate);
        found paced(rate);
        const double pace = *paced.rule.per_second(paced.now);
        EXPECT_LE(pace, rate * 1.05);  // a sample's rounding
        EXPECT_GE(pace, rate * paced.options.cut_to * 0.95);
    }
}

TEST(Pace, EveryTakeHasItsSlotAndThePaceGrowsBackFasterTheLongerNoThrottleComes) {
    found paced(100);
    const double pace = *paced.rule.per_second(paced.now);
    // Takes at once after a lull: the credit's worth go, then each waits one slot.
    int at_once = 0;
    for (; !paced.rule.wait_until(paced.now) && at_once < 100; ++at_once)
        paced.rule.took(paced.now);
    EXPECT_GE(at_once, 2);
    EXPECT_LE(at_once, int(std::chrono::duration<double>(paced.options.credit).count() * pace) + 1);
    const auto slot = paced.rule.wait_until(paced.now);
    ASSERT_TRUE(slot);
    EXPECT_GT(*slot, paced.now);
    EXPECT_LE(std::chrono::duration<double>(*slot - paced.now).count(), 1 / pace + 1e-4);
    // The share it grows by starts at first_growth a second and doubles every second.
    const double first = *paced.rule.per_second(paced.now + seconds(1)) / pace;
    const double second = *paced.rule.per_second(paced.now + seconds(2)) / pace / first;
    EXPECT_GT(first, 1 + paced.options.first_growth);
    EXPECT_LT(first, 1 + 2 * paced.options.first_growth);
    EXPECT_GT(second, first);
}

// A worker woken a timer's tick after its slot (15.6 ms, Windows' default) takes as
// many keywords as one woken on time.
TEST(Pace, AWorkerWokenLateLosesNoSlot) {
    const auto takes_in_a_second = [](milliseconds late) {
        found paced(100);
        auto now = paced.now;
        int takes = 0;
        while (now < paced.now + seconds(1)) {
            if (const auto slot = paced.rule.wait_until(now)) now = *slot + late;
            paced.rule.took(now);
            ++takes;
        }
        return takes;
    };
    const int on_time = takes_in_a_second(milliseconds(0));
    EXPECT_GE(on_time, 95);
    EXPECT_NEAR(takes_in_a_second(milliseconds(16)), on_time, on_time * 0.03);
}

TEST(Pace, AThrottleCutsOnlyPastTheReactionAndAQuietServiceIsLetGo) {
    found paced(100);
    const double pace = *paced.rule.per_second(paced.now);
    paced.rule.throttled(paced.now +
                         paced.options.reaction / 2);  // answers requests before the cut
    EXPECT_GE(*paced.rule.per_second(paced.now + paced.options.reaction / 2), pace);
    // Past the reaction: cut below what the service accepted over the meter's window.
    const auto later = paced.now + seconds(1);
    paced.rule.throttled(later);
    EXPECT_LT(*paced.rule.per_second(later), pace * paced.options.cut_to);
    EXPECT_TRUE(paced.rule.throttling(later + paced.options.throttle_memory - milliseconds(1)));
    EXPECT_FALSE(paced.rule.throttling(later + paced.options.throttle_memory));
    // No throttle for pace_memory: the pace is let go.
    paced.rule.wait_until(later + paced.options.pace_memory + milliseconds(1));
    EXPECT_FALSE(paced.rule.per_second(later + paced.options.pace_memory + milliseconds(1)));
}

}  // namespace
