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
        ASSERT_EQ(held.hold(a, true, now), held_back::held);
        EXPECT_EQ(held.earliest(), now + wait);
        EXPECT_EQ(held.take_earliest().keyword, "a");
        now += wait;
    }
    EXPECT_EQ(held.hold(a, true, now), held_back::given_up);  // the fifth that counts
    EXPECT_TRUE(held.empty());
}

TEST(HeldBack, TakesThatDoNotCountNeverFailItAndASettledKeywordStartsAfresh) {
    held_back held{held_back_options()};
    const taken_keyword a{1, "a"}, b{2, "b"};
    for (int take = 0; take < 20; ++take) {
        ASSERT_EQ(held.hold(a, false, start), held_back::held);
        held.take_earliest();
    }
    for (int take = 0; take < 4; ++take) {
        ASSERT_EQ(held.hold(b, true, start), held_back::held);
        held.take_earliest();
    }
    held.settled(b.ticket);  // its article came: a later take of the same ticket counts from 0
    EXPECT_EQ(held.hold(b, true, start), held_back::held);
    // The earliest due comes out first, whatever order they were held in.
    held.hold(a, true, start);  // a's 21st take, its first counted: due after 30 s, the longest
    EXPECT_EQ(held.take_earliest().keyword, "b");
    EXPECT_EQ(held.take_earliest().keyword, "a");
}

}  // namespace
