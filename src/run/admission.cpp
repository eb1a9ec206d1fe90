#include "run/admission.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// What the service accepted within this much is its rate now.
constexpr auto meter_window = 2s;
// Throttles this close after a cut answer requests sent before it: no second cut.
constexpr auto reaction = 500ms;
// So long after the last throttle, takes that meet "not now" count again, and the pace is let go.
constexpr auto throttle_memory = 10s;
constexpr auto pace_memory = 60s;
// After a cut the pace grows by this share a second, the share doubling every second without a
// throttle.
constexpr double first_growth = 0.05;
constexpr double cut_to = 0.95;  // of the rate the service accepted: its queue drains meanwhile
constexpr double slowest_pace = 0.5, fastest_pace = 1e6;
constexpr std::size_t min_samples = 5;  // replies accepted within the window that tell a rate
// Finding the rate at the first throttle: the pace doubles this often, is halved at most this
// often on a throttle, and the rate is what was accepted over the last finding_span once twice
// that has passed.
constexpr double finding_doubling = 0.1;
constexpr auto finding_reaction = 50ms;
constexpr double finding_span = 0.25;
// A Retry-After this long is a pause worth saying.
constexpr auto long_pause = 30s;

permit told(permit::kind what, ledger_clock::time_point until = {}) {
    permit given;
    given.what = what;
    given.until = until;
    return given;
}

ledger_clock::duration seconds_of(double seconds) {
    return std::chrono::duration_cast<ledger_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

admission::admission(const admission_rules& rules, std::size_t workers)
    : rules_(rules),
      workers_(workers),
      outage_after_(std::max(min_outage_keywords, 2 * workers)),
      first_halt_(std::max(min_first_halt, 2 * workers)),
      row_halt_(std::max(min_row_halt, 4 * workers)) {}

bool admission::accepted_recently(ledger_clock::time_point now) {
    while (!accepted_.empty() && now - accepted_.front() > meter_window) accepted_.pop_front();
    return !accepted_.empty();
}

std::optional<double> admission::accepted_rate(ledger_clock::time_point now) {
    accepted_recently(now);
    if (accepted_.size() < min_samples) return std::nullopt;
    // Over the window, or since the first reply in it when the run is younger than that.
    const double span = std::chrono::duration<double>(now - accepted_.front()).count();
    return std::max(double(accepted_.size() - 1) / span, slowest_pace);
}

std::optional<double> admission::pace(ledger_clock::time_point now) const {
    if (!pace_at_cut_) return std::nullopt;
    const double since = std::min(std::chrono::duration<double>(now - cut_at_).count(), 30.0);
    // Finding the rate, it doubles every tenth of a second; once found, the growth's share
    // doubles every second: slow near the rate that was cut, fast far from it.
    const double grown = finding_ ? since / finding_doubling * std::log(2.0)
                                  : first_growth * (std::exp2(since) - 1) / std::log(2.0);
    return std::min(*pace_at_cut_ * std::exp(grown), fastest_pace);
}

std::optional<ledger_clock::time_point> admission::paused_until(
    ledger_clock::time_point now) const {
    if (not_before_ > now) return not_before_;
    return std::nullopt;
}

permit admission::next(ledger_clock::time_point now, bool list_has_more) {
    const auto earliest_held = [&]() -> std::optional<job> {
        if (held_.empty()) return std::nullopt;
        job again = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        return again;
    };
    if (outage_) {
        const auto give_up = outage_since_ + rules_.give_up_after;
        if (now >= give_up) return told(permit::give_up);
        if (probing_ || now < probe_at_)
            return told(permit::wait, probing_ ? give_up : std::min(probe_at_, give_up));
        if (held_.empty() && !list_has_more) return told(permit::none);
        probing_ = true;
        permit given = told(permit::take);
        given.again = earliest_held();
        given.probe = true;
        return given;
    }
    if (not_before_ > now) return told(permit::wait, not_before_);
    if (pace_at_cut_ && now - last_throttle_ > pace_memory)
        pace_at_cut_.reset();  // the service stopped throttling
    const std::optional<double> paced = pace(now);
    if (paced && next_slot_ > now) return told(permit::wait, next_slot_);
    permit given = told(permit::take);
    if (!held_.empty() && held_.begin()->first <= now)
        given.again = earliest_held();
    else if (!list_has_more)
        return held_.empty() ? told(permit::none) : told(permit::wait, held_.begin()->first);
    if (paced) next_slot_ = std::max(next_slot_, now) + seconds_of(1 / *paced);
    return given;
}

void admission::throttled(ledger_clock::time_point now, verdict& said) {
    last_throttle_ = now;
    if (!pace_at_cut_) {
        // What was accepted before the first throttle is mostly the limit's burst and tells no
        // rate: the pace starts from a guess and doubles until the service turns requests away,
        // and the rate is what it accepted of the requests sent since.
        accepted_recently(now);
        pace_at_cut_ = std::max({double(accepted_.size()) / 2, double(workers_), 1.0});
        cut_at_ = found_since_ = next_slot_ = now;
        finding_ = true;
        said.slowing_down = !said_slow_;
        said_slow_ = true;
        return;
    }
    if (finding_) {
        // The rate is what the service accepted lately, once that no longer holds the replies
        // to the requests sent before the first throttle (they come back within moments).
        const auto lately = now - seconds_of(finding_span);
        const std::size_t accepted =
            accepted_.end() - std::lower_bound(accepted_.begin(), accepted_.end(), lately);
        if (now - found_since_ >= seconds_of(2 * finding_span) && accepted >= min_samples) {
            pace_at_cut_ = std::max(double(accepted) / finding_span, slowest_pace) * cut_to;
            finding_ = false;
        } else if (now - cut_at_ >= finding_reaction) {
            pace_at_cut_ = *pace(now) / 2;
        } else {
            return;
        }
        cut_at_ = now;
        return;
    }
    if (now - cut_at_ < reaction) return;
    // Too few accepted to tell a rate: it is that few over the window.
    const double rate = accepted_rate(now).value_or(
        double(accepted_.size()) / std::chrono::duration<double>(meter_window).count());
    pace_at_cut_ = std::max(std::min(*pace(now), rate) * cut_to, slowest_pace);
    cut_at_ = now;
}

void admission::note_halt(const answer& met, bool failed, verdict& said) {
    ++finished_;
    if (!failed) {
        succeeded_ = true;
        row_failed_ = 0;
        row_fault_.clear();
        return;
    }
    if (finished_ == 1) first_fault_ = met.fault;
    if (met.fault != first_fault_) first_alike_ = false;
    if (met.fault == row_fault_) {
        ++row_failed_;
    } else {
        row_fault_ = met.fault;
        row_failed_ = 1;
    }
    if (!succeeded_ && first_alike_ && finished_ == first_halt_) said.halt = finished_;
    if (succeeded_ && row_failed_ == row_halt_) said.halt = row_failed_;
    if (said.halt) halt_cause_ = met;
}

verdict admission::finished(job& done, const answer& met, ledger_clock::time_point now) {
    verdict said;
    if (done.probe) probing_ = false;
    const bool throttle = met.what == answer::not_now &&
                          (met.status == 429 || (met.status == 503 && accepted_recently(now)));
    const bool absent = met.what == answer::no_reply || (met.what == answer::not_now && !throttle);
    const bool replied = met.status != 0 && !absent;  // the service is there, whatever it said

    if (met.what == answer::article || (met.what == answer::refused && met.status != 0)) {
        accepted_.push_back(now);
        accepted_recently(now);  // the window's replies only: a long run keeps no more
    }
    if (throttle) throttled(now, said);
    if (met.retry_after && met.what == answer::not_now) {
        said.retry_after_capped = *met.retry_after > rules_.longest_retry_after;
        const auto until =
            now + std::min<ledger_clock::duration>(*met.retry_after, rules_.longest_retry_after);
        if (until > not_before_) not_before_ = until;
        if (until - now >= long_pause && until >= announced_pause_ + long_pause) {
            said.pause_until = until;
            announced_pause_ = until;
        }
    }

    if (absent) {
        if (done.row != row_id_) {
            ++row_;
            done.row = row_id_;
        }
    } else if (replied) {
        row_ = 0;
        ++row_id_;
    }
    if (outage_ && replied) {
        outage_ = false;
        said.service_back = true;
    }
    if (absent && !outage_ && row_ >= outage_after_) {
        outage_ = true;
        outage_since_ = now;
        probe_delay_ = rules_.first_probe;
        probe_at_ = now + probe_delay_;
        said.outage_began = true;
    } else if (absent && outage_ && done.probe) {
        probe_delay_ = std::min<ledger_clock::duration>(2 * probe_delay_, rules_.longest_probe);
        probe_at_ = now + probe_delay_;
    }

    if (met.what == answer::not_now || met.what == answer::no_reply) {
        ++done.tries;
        const bool counts = !outage_ && !(pace_at_cut_ && now - last_throttle_ < throttle_memory);
        if (counts) ++done.counted;
        if (done.counted < rules_.takes) {
            said.what = verdict::held_back;
            const auto delay = std::min<ledger_clock::duration>(
                rules_.first_retake * (1LL << std::min(done.tries - 1, 20u)), rules_.longest_probe);
            done.probe = false;
            held_.emplace(now + delay, done);
            return said;
        }
        said.what = verdict::given_up;
    }
    note_halt(met, met.what != answer::article, said);
    return said;
}
