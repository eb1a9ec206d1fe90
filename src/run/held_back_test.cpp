#include "run/held_back.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;
const auto start = ledger_clock::time_point() + std::chrono::hours(1);

TEST(HeldBack, EachTakeWaitsTwiceAsLongUntilTheCountedTakesRunOut) {
    held_back_options options;
    options.takes = 5;
    options.first_retake = seconds(1);
    options.longest_retake = seconds(5);
    held_back held(options);
    const taken_keyword a{7, "a"};
    auto now = start;
    const seconds waits[] = {seconds(1), seconds(2), seconds(4), seconds(5)};  // cut to the longest
    for (seconds wait : waits) {
        ASSERT_EQ(held.hold(a, 0, held_back::well, now), held_back::held);
        EXPECT_EQ(held.earliest(), now + wait);
        EXPECT_EQ(held.take_earliest().keyword, "a");
        now += wait;
    }
    EXPECT_EQ(held.hold(a, 0, held_back::well, now), held_back::given_up);  // the fifth
    EXPECT_TRUE(held.empty());
}

TEST(HeldBack, NoTakeCountsInAnOutageNorWhileThrottledWithNothingElseAnswered) {
    held_back held{held_back_options()};
    const taken_keyword a{1, "a"}, b{2, "b"};
    for (std::uint64_t take = 0; take < 10; ++take) {
        ASSERT_EQ(held.hold(a, 50 + take, held_back::out, start), held_back::held);
        held.take_earliest();
        ASSERT_EQ(held.hold(a, 60 + take, held_back::held_here, start), held_back::held);
        held.take_earliest();
        ASSERT_EQ(held.hold(a, 50, held_back::throttling, start), held_back::held);
        held.take_earliest();
    }
    // Throttled, with others answered between its takes: each counts, the fifth fails it.
    for (std::uint64_t take = 1; take <= 4; ++take) {
        ASSERT_EQ(held.hold(b, 100 * take, held_back::throttling, start), held_back::held);
        held.take_earliest();
    }
    EXPECT_EQ(held.hold(b, 500, held_back::throttling, start), held_back::given_up);
    // Refused alone once the others were written: the service took others since its first
    // take, so each take still counts and the keyword ends.
    const taken_keyword c{3, "c"};
    ASSERT_EQ(held.hold(c, 600, held_back::throttling, start), held_back::held);
    for (int take = 2; take <= 4; ++take) {
        held.take_earliest();
        ASSERT_EQ(held.hold(c, 601, held_back::throttling, start), held_back::held);
    }
    held.take_earliest();
    EXPECT_EQ(held.hold(c, 601, held_back::throttling, start), held_back::given_up);
}

TEST(HeldBack, ASettledKeywordStartsAfreshAndTheEarliestDueComesFirst) {
    held_back held{held_back_options()};
    const taken_keyword a{1, "a"}, b{2, "b"};
    for (int take = 0; take < 4; ++take) {
        ASSERT_EQ(held.hold(b, 0, held_back::well, start), held_back::held);
        held.take_earliest();
    }
    held.settled(b.ticket);  // its article came: a later take of the same ticket counts from 0
    EXPECT_EQ(held.hold(b, 0, held_back::well, start), held_back::held);  // due after 1 s
    held.hold(a, 0, held_back::well, start - seconds(2));                 // due a second before it
    EXPECT_EQ(held.take_earliest().keyword, "a");
    EXPECT_EQ(held.take_earliest().keyword, "b");
}

}  // namespace
