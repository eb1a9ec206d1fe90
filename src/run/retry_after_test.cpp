#include "run/retry_after.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A quarter second into 08:49:27 on the day of the examples: a wait ending at 08:49:37 is 9.75 s.
const system_clock::time_point now = sys_days(1994y / November / 6) + 8h + 49min + 27s + 250ms;

TEST(RetryAfter, ReadsSecondsAndTheThreeDateForms) {
    const std::optional<seconds> none;
    const struct {
        std::string value;
        std::optional<seconds> delay;
    } cases[] = {
        {"120", 120s},
        {"0", 0s},
        {"007", 7s},
        {" \t30 ", 30s},  // white space around the value is not part of it
        {"2147483647", 2147483647s},
        {"2147483648", longest_retry_after},
        {"99999999999999999999999999", longest_retry_after},
        {"", none},
        {"  ", none},
        {"-5", none},
        {"+5", none},
        {"5.0", none},
        {"5s", none},
        {"1e3", none},
        {"5 5", none},
        {"٣", none},  // an Arabic-Indic three: digits are ASCII

        {"Sun, 06 Nov 1994 08:49:37 GMT", 10s},  // 9.75 s, rounded up
        {"Sunday, 06-Nov-94 08:49:37 GMT", 10s},
        {"Sun Nov  6 08:49:37 1994", 10s},
        {"Sun Nov 16 08:49:37 1994", 10s + days(10)},
        {"Sun, 06 Nov 1994 08:49:27 GMT", 0s},  // a quarter second ago
        {"Sun, 06 Nov 1994 08:49:28 GMT", 1s},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0s},
        {"Sat, 06 Nov 1993 08:49:37 GMT", 0s},
        {"Mon, 07 Nov 1994 08:49:37 GMT", 10s + days(1)},
        {"Sun, 06 Nov 1994 08:49:60 GMT", 33s},  // a leap second
        {"Thu, 29 Feb 1996 00:00:00 GMT",
         sys_days(1996y / February / 29) - sys_days(1994y / November / 6) - 8h - 49min - 27s},
        {"Fri, 31 Dec 9999 23:59:59 GMT", longest_retry_after},
        {"Tuesday, 01-Jan-30 00:00:00 GMT",
         sys_days(2030y / January / 1) - sys_days(1994y / November / 6) - 8h - 49min - 27s},
        {"Sunday, 06-Nov-44 08:49:27 GMT",
         sys_days(2044y / November / 6) - sys_days(1994y / November / 6)},
        {"Monday, 07-Nov-44 00:00:00 GMT", 0s},    // 2044 would be more than 50 years ahead: 1944
        {"Saturday, 06-Nov-93 08:49:37 GMT", 0s},  // 1993, not 2093

        {"sun, 06 nov 1994 08:49:37 gmt", none},  // dates are case-sensitive
        {"Sun, 06 Nov 1994 08:49:37 UTC", none},
        {"Sun, 06 Nov 1994 08:49:37 +0000", none},
        {"Sun, 06 Nov 1994 08:49:37", none},
        {"Sun, 06 Nov 1994 08:49:37 GMT x", none},
        {"Sun, 6 Nov 1994 08:49:37 GMT", none},
        {"Sun, 06 Nov 94 08:49:37 GMT", none},
        {"Sun 06 Nov 1994 08:49:37 GMT", none},
        {"Sunday, 06 Nov 1994 08:49:37 GMT", none},
        {"Sun, 06-Nov-94 08:49:37 GMT", none},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", none},
        {"Sun Nov 6 08:49:37 1994", none},
        {"Sun Nov  6 08:49:37 1994 GMT", none},
        {"Sun, 30 Feb 1994 08:49:37 GMT", none},
        {"Tue, 29 Feb 1994 08:49:37 GMT", none},
        {"Sun, 00 Nov 1994 08:49:37 GMT", none},
        {"Sun, 32 Oct 1994 08:49:37 GMT", none},
        {"Sun, 06 Nov 1994 24:00:00 GMT", none},
        {"Sun, 06 Nov 1994 08:60:00 GMT", none},
        {"Sun, 06 Nov 1994 08:49:61 GMT", none},
        {"Sun, 06 Nov 1994 8:49:37 GMT", none},
        {"Sun, 06 Abc 1994 08:49:37 GMT", none},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", none},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_after_delay(c.value, now), c.delay) << c.value;
}

// A date is taken as given, not as the day of the week it names.
TEST(RetryAfter, TheDayOfTheWeekIsNotChecked) {
    EXPECT_EQ(retry_after_delay("Wed, 06 Nov 1994 08:49:37 GMT", now), 10s);
}

}  // namespace
