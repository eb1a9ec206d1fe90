/*
 * Reads concurrency as a number of workers from 1 to max_workers, whether it is given as an
 * integer, a real, a flag or text. Each form is first brought to an int64, and one range check at
 * the end then decides for them all.
 */
#include "run/worker_count.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "failure.h"

namespace {

[[noreturn]] void invalid_concurrency(const ConfigValue& value) {
    throw failure("config.py 中的 concurrency 无效：" + render_value(value) + "（应为 1 到 " +
                  std::to_string(max_workers) + " 之间的整数）");
}

// A whole decimal number with an optional sign, white space around it allowed.
std::optional<std::int64_t> whole_number(std::string_view text) {
    const char* space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    // from_chars accepts a minus but no plus, so a plus is dropped here, and only before a digit:
    // otherwise "+-5" would be read as -5.
    if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

}  // namespace

std::size_t worker_count(const ConfigMap& config) {
    const ConfigValue* value = config.find("concurrency");
    if (!value || std::holds_alternative<std::monostate>(*value)) return 1;
    // Casting a real beyond int64's range is undefined, so its size is checked first; NaN fails
    // that comparison too and leaves the count empty, which is then refused.
    std::optional<std::int64_t> count;
    if (const auto* whole = std::get_if<std::int64_t>(value))
        count = *whole;
    else if (const auto* real = std::get_if<double>(value))
        count = std::abs(*real) < 9.2e18 ? std::optional<std::int64_t>(std::int64_t(*real))
                                         : std::nullopt;
    else if (const auto* flag = std::get_if<bool>(value))
        count = *flag ? 1 : 0;
    else
        count = whole_number(std::get<std::string>(*value));
    if (!count || *count < 1 || *count > std::int64_t(max_workers)) invalid_concurrency(*value);
    return std::size_t(*count);
}
