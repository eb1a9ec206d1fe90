#include "run/retry_after.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> day_names = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_day_names = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the value from left to right; each step fails the whole read once one has failed.
struct reader {
    std::string_view rest;
    bool ok = true;

    bool take(std::string_view text) {
        ok = ok && rest.starts_with(text);
        if (ok) rest.remove_prefix(text.size());
        return ok;
    }
    // Exactly `count` digits.
    int digits(int count) {
        int value = 0;
        for (int i = 0; i < count && ok; ++i) {
            ok = !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
            if (ok) value = value * 10 + (rest[0] - '0'), rest.remove_prefix(1);
        }
        return value;
    }
    // One of the names; its place in the list.
    template <std::size_t size>
    int one_of(const std::array<std::string_view, size>& names) {
        for (std::size_t i = 0; ok && i < size; ++i)
            if (rest.starts_with(names[i])) {
                rest.remove_prefix(names[i].size());
                return int(i);
            }
        ok = false;
        return 0;
    }
};

struct moment {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// hh:mm:ss; a second of 60 is a leap second.
void read_time(reader& in, moment& at) {
    at.hour = in.digits(2);
    in.take(":");
    at.minute = in.digits(2);
    in.take(":");
    at.second = in.digits(2);
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<moment> fixdate(std::string_view text) {
    reader in{text};
    moment at;
    in.one_of(day_names);
    in.take(", ");
    at.day = in.digits(2);
    in.take(" ");
    at.month = in.one_of(month_names) + 1;
    in.take(" ");
    at.year = in.digits(4);
    in.take(" ");
    read_time(in, at);
    in.take(" GMT");
    if (!in.ok || !in.rest.empty()) return std::nullopt;
    return at;
}

// Sunday, 06-Nov-94 08:49:37 GMT. Of the years with those last two digits,
// the latest that puts the date at most 50 years after now.
std::optional<moment> rfc850_date(std::string_view text, const moment& now) {
    reader in{text};
    moment at;
    in.one_of(long_day_names);
    in.take(", ");
    at.day = in.digits(2);
    in.take("-");
    at.month = in.one_of(month_names) + 1;
    in.take("-");
    const int two_digits = in.digits(2);
    in.take(" ");
    read_time(in, at);
    in.take(" GMT");
    if (!in.ok || !in.rest.empty()) return std::nullopt;
    const auto order = [](const moment& m) {
        return std::tie(m.year, m.month, m.day, m.hour, m.minute, m.second);
    };
    moment limit = now;
    limit.year += 50;
    at.year = now.year - now.year % 100 + 100 + two_digits;
    while (order(at) > order(limit)) at.year -= 100;
    return at;
}

// Sun Nov  6 08:49:37 1994 (the day as two digits, or a space and one)
std::optional<moment> asctime_date(std::string_view text) {
    reader in{text};
    moment at;
    in.one_of(day_names);
    in.take(" ");
    at.month = in.one_of(month_names) + 1;
    in.take(" ");
    if (in.ok && in.rest.starts_with(' ')) {
        in.take(" ");
        at.day = in.digits(1);
    } else {
        at.day = in.digits(2);
    }
    in.take(" ");
    read_time(in, at);
    in.take(" ");
    at.year = in.digits(4);
    if (!in.ok || !in.rest.empty()) return std::nullopt;
    return at;
}

std::optional<sys_seconds> as_time(const moment& at) {
    const year_month_day date{year(at.year), month(unsigned(at.month)), day(unsigned(at.day))};
    if (!date.ok() || at.hour > 23 || at.minute > 59 || at.second > 60) return std::nullopt;
    return sys_days(date) + hours(at.hour) + minutes(at.minute) + seconds(at.second);
}

}  // namespace

std::optional<seconds> retry_after_delay(std::string_view value, system_clock::time_point now) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;

    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t count = 0;
        for (char c : value) {
            count = count * 10 + (c - '0');
            if (count >= longest_retry_after.count()) return longest_retry_after;
        }
        return seconds(count);
    }

    const sys_days today = floor<days>(now);
    const year_month_day date(today);
    const hh_mm_ss<seconds> time(floor<seconds>(now) - today);
    const moment at_now{
        int(date.year()),          int(unsigned(date.month())), int(unsigned(date.day())),
        int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
    std::optional<moment> at = fixdate(value);
    if (!at) at = rfc850_date(value, at_now);
    if (!at) at = asctime_date(value);
    if (!at) return std::nullopt;
    const std::optional<sys_seconds> when = as_time(*at);
    if (!when) return std::nullopt;
    // In whole seconds: a date thousands of years ahead overflows the clock's own unit. A whole
    // date less the whole seconds of now is the wait rounded up.
    const seconds ahead = *when - floor<seconds>(now);
    return std::clamp(ahead, seconds(0), longest_retry_after);
}
