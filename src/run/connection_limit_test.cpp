#include "run/connection_limit.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

TEST(ConnectionLimit, LearnsTheCountFromRefusalsAtItAndGrowsOutOfTheWayOfARate) {
    connection_limit limit({});
    auto now = ledger_clock::time_point() + std::chrono::hours(1);
    EXPECT_EQ(limit.wait_until(1000, now), std::nullopt);  // no limit before a refusal

    EXPECT_FALSE(limit.refused(7, now));  // the first: the pace's too
    EXPECT_EQ(limit.wait_until(6, now), std::nullopt);
    EXPECT_EQ(limit.wait_until(7, now), now + seconds(2));  // until one more may go

    // Refused with the limit's count in flight: fewer were served. The refusals of
    // a first burst come one after another, each with one fewer in flight.
    for (std::size_t others : {6, 5, 4}) EXPECT_TRUE(limit.refused(others, now));
    EXPECT_EQ(limit.wait_until(3, now), std::nullopt);
    EXPECT_NE(limit.wait_until(4, now), std::nullopt);

    // Refused with fewer in flight than the limit: the rate's, the limit stays.
    EXPECT_FALSE(limit.refused(1, now));
    EXPECT_NE(limit.wait_until(4, now), std::nullopt);

    // One more each 2 s without the limit's refusal; the one more refused sets it back.
    now += seconds(5);
    EXPECT_EQ(limit.wait_until(5, now), std::nullopt);
    EXPECT_EQ(limit.wait_until(6, now), now + seconds(1));
    EXPECT_TRUE(limit.refused(5, now));
    EXPECT_NE(limit.wait_until(5, now), std::nullopt);

    limit.forget();  // the service was away
    EXPECT_EQ(limit.wait_until(1000, now), std::nullopt);
}

}  // namespace
