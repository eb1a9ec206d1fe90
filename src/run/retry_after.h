// How long a service asks us to wait, from the Retry-After value of its reply.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

/// The longest delay given back: 2^31 s, where caches also stop counting, so that
/// adding it to a clock's time cannot overflow.
inline constexpr std::chrono::seconds longest_retry_after{std::int64_t(1) << 31};

/// The delay a Retry-After value asks for, counted from `now`: delay-seconds
/// (digits only), or an HTTP-date in the preferred form (`Sun, 06 Nov 1994
/// 08:49:37 GMT`) or either obsolete one (`Sunday, 06-Nov-94 08:49:37 GMT`,
/// `Sun Nov  6 08:49:37 1994`), rounded up to whole seconds; a date already
/// past is 0, anything longer is longest_retry_after. Nothing for any other
/// text. White space around the value is ignored; dates are case-sensitive.
std::optional<std::chrono::seconds> retry_after_delay(std::string_view value,
                                                      std::chrono::system_clock::time_point now);
