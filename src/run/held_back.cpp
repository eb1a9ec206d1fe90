#include "run/held_back.h"

#include <algorithm>

held_back::fate held_back::hold(const taken_keyword& keyword, std::uint64_t answered,
                                service_state state, ledger_clock::time_point now) {
    tries& mine = tries_[keyword.ticket];
    ++mine.taken;
    // Its first take counts if the service answered anything before; a later one if it answered
    // others since that first take, even when the others ran out meanwhile.
    const std::uint64_t since = mine.answered_at_first.value_or(0);
    if (state == well || (state == throttling && answered > since)) ++mine.counted;
    if (!mine.answered_at_first) mine.answered_at_first = answered;
    if (mine.counted >= options_.takes) {
        tries_.erase(keyword.ticket);
        return given_up;
    }
    const auto delay = std::min<ledger_clock::duration>(
        options_.first_retake * (1LL << std::min(mine.taken - 1, 20u)), options_.longest_retake);
    due_.emplace(now + delay, keyword);
    return held;
}

std::optional<ledger_clock::time_point> held_back::earliest() const {
    if (due_.empty()) return std::nullopt;
    return due_.begin()->first;
}

taken_keyword held_back::take_earliest() {
    taken_keyword again = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    return again;
}
