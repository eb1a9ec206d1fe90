#include "run/held_back.h"

#include <algorithm>

held_back::fate held_back::hold(const taken_keyword& keyword, std::uint64_t answered,
                                service_state state, ledger_clock::time_point now) {
    tries& mine = tries_[keyword.ticket];
    ++mine.taken;
    if (state == well || (state == throttling && answered > mine.answered)) ++mine.counted;
    mine.answered = answered;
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
