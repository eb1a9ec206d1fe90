#include "run/service_pause.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;
const auto start = ledger_clock::time_point() + std::chrono::hours(1);

TEST(ServicePause, NoRequestBeforeTheTimeItNamesAndALongOneIsSaidOnce) {
    service_pause_options options;
    options.longest = std::chrono::minutes(10);
    options.worth_saying = seconds(30);
    service_pause pause(options);
    EXPECT_FALSE(pause.until(start));
    EXPECT_FALSE(pause.asked(seconds(20), start));  // short: kept, not said
    EXPECT_EQ(pause.until(start), start + seconds(20));
    EXPECT_FALSE(pause.asked(seconds(5), start));  // a shorter one moves nothing
    EXPECT_EQ(pause.until(start + seconds(19)), start + seconds(20));
    EXPECT_FALSE(pause.until(start + seconds(20)));

    const auto said = pause.asked(seconds(45), start);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->until, start + seconds(45));
    EXPECT_FALSE(said->capped);
    EXPECT_FALSE(pause.asked(seconds(50), start));  // about the same end: said already
    // A day is cut to the longest, and says so.
    const auto day = pause.asked(seconds(86400), start);
    ASSERT_TRUE(day);
    EXPECT_TRUE(day->capped);
    EXPECT_EQ(pause.until(start), start + options.longest);
}

}  // namespace
