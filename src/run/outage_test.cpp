/*
 * Drives the outage rule with made-up times, so no test sleeps or needs a network. The tests feed
 * tried() and check the row, the pause, the refusals and the probe times that follow; the probe
 * test also plays the caller's part, asking waiting(), marking the probe as sent and then
 * reporting its result.
 */
#include "run/outage.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;
// Away from the clock's epoch, which a new outage's time points hold by default.
const auto start = ledger_clock::time_point() + std::chrono::hours(1);

outage_options short_options() {
    outage_options options;
    // With one worker the row is max(3, 2 * 1) = 3 keywords.
    options.min_keywords = 3;
    options.first_probe = seconds(1);
    options.steady_probing = seconds(3);
    options.longest_probe = seconds(4);
    options.give_up_after = seconds(60);
    return options;
}

TEST(Outage, ARowOfKeywordsWithoutAReplyPausesAndTheFirstReplyEndsIt) {
    outage rule(short_options(), 1);
    // Each keyword counts once however often it is tried; a fault before any request counts not.
    EXPECT_EQ(rule.tried(1, false, outage::absent, 0, start), outage::none);
    EXPECT_EQ(rule.tried(1, false, outage::absent, 0, start), outage::none);
    EXPECT_EQ(rule.tried(2, false, outage::neither, 0, start), outage::none);
    EXPECT_EQ(rule.tried(3, false, outage::absent, 0, start), outage::none);
    EXPECT_EQ(rule.unanswered_row(), 2u);
    // A reply starts the row again.
    EXPECT_EQ(rule.tried(4, false, outage::answered, 0, start), outage::none);
    EXPECT_EQ(rule.unanswered_row(), 0u);
    // Tickets 5 and 6 make a row of two, one short of the pause.
    for (std::uint64_t k = 5; k < 7; ++k) rule.tried(k, false, outage::absent, 0, start);
    EXPECT_FALSE(rule.paused());
    EXPECT_EQ(rule.tried(7, false, outage::absent, 0, start), outage::began);
    EXPECT_TRUE(rule.paused());
    // Not a probe: a reply to any try ends the pause, such as one sent before it began.
    EXPECT_EQ(rule.tried(8, false, outage::answered, 0, start), outage::ended);
    EXPECT_FALSE(rule.paused());
}

TEST(Outage, RefusalsEndTheRowAndHalfAnHourOfNothingButRefusalsEndsTheRun) {
    outage rule(short_options(), 1);
    rule.tried(1, false, outage::absent, 0, start);
    EXPECT_EQ(rule.tried(2, false, outage::refused, 0, start), outage::none);
    EXPECT_EQ(rule.unanswered_row(), 0u);  // a refusal is the service's own word
    EXPECT_FALSE(rule.refused_too_long(start + seconds(59)));
    // A second refusal must not move the beginning of the count, or the check at 60 s would see
    // one second only.
    rule.tried(3, false, outage::refused, 0, start + seconds(59));
    EXPECT_TRUE(rule.refused_too_long(start + seconds(60)));
    // One accepted request starts the count again.
    rule.tried(4, false, outage::answered, 0, start + seconds(60));
    EXPECT_FALSE(rule.refused_too_long(start + seconds(200)));
}

TEST(Outage, WhatTheRowMetSinceTheLastAnswer) {
    outage rule(short_options(), 1);
    rule.tried(1, false, outage::absent, 502, start);
    rule.tried(2, false, outage::absent, 504, start);
    EXPECT_FALSE(rule.absent_since_answer().silent);
    EXPECT_EQ(rule.absent_since_answer().gateway, 504);
    // Adds silence to the gateway status already kept; only an answer or a refusal clears both.
    rule.tried(3, false, outage::absent, 0, start);
    EXPECT_TRUE(rule.absent_since_answer().silent);
    rule.tried(4, false, outage::answered, 200, start);
    EXPECT_FALSE(rule.absent_since_answer().silent);
    EXPECT_EQ(rule.absent_since_answer().gateway, 0);
}

TEST(Outage, TwiceTheWorkersMakeTheRowWhenThatIsMore) {
    outage rule(short_options(), 4);
    // max(3, 2 * 4) = 8.
    EXPECT_EQ(rule.row_to_pause(), 8u);
}

TEST(Outage, OneProbeAtATimeEachTwiceAsLateUpToTheLongestThenTheRunGivesUp) {
    outage rule(short_options(), 1);
    for (std::uint64_t k = 0; k < 3; ++k) rule.tried(k, false, outage::absent, 0, start);
    ASSERT_TRUE(rule.paused());
    auto now = start;
    // Every second at first: a service back within moments is found at once; then doubling.
    for (seconds delay : {seconds(1), seconds(1), seconds(1), seconds(2), seconds(4), seconds(4)}) {
        const auto wait = rule.waiting(now);
        ASSERT_TRUE(wait);
        EXPECT_FALSE(wait->give_up);
        EXPECT_EQ(wait->until, now + delay);
        now += delay;
        // The moment probe_at_ itself is late enough, as waiting() holds back only times before
        // it.
        ASSERT_FALSE(rule.waiting(now));  // the probe may go
        rule.probe_sent();
        EXPECT_EQ(rule.waiting(now)->until, start + seconds(60));  // the others wait for it
        // Sets the next gap. Probes go at 1, 2, 3, 5, 9 and 13 s: the one at 3 s reaches
        // steady_probing and doubles the gap to 2, the next makes it 4, and longest_probe keeps it
        // there.
        rule.tried(9, true, outage::absent, 0, now);
    }
    now = start + seconds(60);
    EXPECT_TRUE(rule.waiting(now)->give_up);
}

}  // namespace
