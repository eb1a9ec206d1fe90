#include "run/admission.h"

#include <algorithm>

admission::admission(const outage_rules& rules, std::size_t workers)
    : rules_(rules), outage_after_(std::max(min_outage_keywords, 2 * workers)) {}

permit admission::may_take(ledger_clock::time_point now) const {
    if (!outage_) return {permit::take, {}};
    const auto give_up = outage_since_ + rules_.give_up_after;
    if (now >= give_up) return {permit::give_up, {}};
    if (!probing_ && now >= probe_at_) return {permit::probe, {}};
    return {permit::wait, probing_ ? give_up : std::min(probe_at_, give_up)};
}

void admission::taking(const permit& given) {
    if (given.what == permit::probe) probing_ = true;
}

std::optional<taken_keyword> admission::retake() {
    if (again_.empty()) return std::nullopt;
    taken_keyword keyword = std::move(again_.front());
    again_.pop_front();
    return keyword;
}

admitted admission::finished(const taken_keyword& keyword, bool probe, const try_result& result,
                             ledger_clock::time_point now) {
    admitted what;
    if (probe) probing_ = false;
    unanswered_ = result.replied ? 0 : unanswered_ + 1;
    if (result.replied && outage_) {
        outage_ = false;
        what.service_back = true;
    }
    if (result.no_reply && (outage_ || unanswered_ >= outage_after_)) {
        if (!outage_) {
            outage_ = true;
            outage_since_ = now;
            probe_at_ = now + rules_.probe_every;
            what.outage_began = true;
        }
        if (probe) probe_at_ = now + rules_.probe_every;
        again_.push_back(keyword);
        what.held_back = true;
    }
    return what;
}
