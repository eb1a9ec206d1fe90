/*
 * Stores only the last count and when it was set; the current limit is worked out from the time
 * since, so nothing has to raise it.
 */
#include "run/connection_limit.h"

#include <algorithm>

std::size_t connection_limit::most(ledger_clock::time_point now) const {
    return *most_ + std::size_t((now - set_at_) / options_.growth);
}

bool connection_limit::refused(std::size_t others, ledger_clock::time_point now) {
    // The refused request is not in others: at a limit of 7, 6 others explain it.
    const bool explained = most_ && others + 1 >= most(now);
    if (most_ && !explained) return false;
    // At 0, wait_until would hold back even a lone request.
    most_ = std::max<std::size_t>(others, 1);
    set_at_ = now;
    return explained;
}

std::optional<ledger_clock::time_point> connection_limit::wait_until(
    std::size_t in_flight, ledger_clock::time_point now) const {
    if (!most_ || in_flight < most(now)) return std::nullopt;
    // Whole steps only: 5 s at 2 s growth gives 2, so the wait ends at 6 s.
    const auto grown = (now - set_at_) / options_.growth;
    return set_at_ + (grown + 1) * options_.growth;
}
