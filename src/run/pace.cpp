#include "run/pace.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

double seconds_in(ledger_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

ledger_clock::duration span_of(double seconds) {
    return std::chrono::duration_cast<ledger_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

bool pace::others_succeed(ledger_clock::time_point now) {
    while (!accepted_.empty() && now - accepted_.front() > options_.meter_window)
        accepted_.pop_front();
    return !accepted_.empty();
}

void pace::accepted(ledger_clock::time_point now) {
    accepted_.push_back(now);
    others_succeed(now);  // the window's replies only: a long run keeps no more
}

double pace::accepted_per_second(ledger_clock::time_point now) const {
    const auto first =
        std::upper_bound(accepted_.begin(), accepted_.end(), now - options_.meter_window);
    const std::size_t count = std::size_t(accepted_.end() - first);
    // Over the window, or since the first reply in it when the run is younger than that; too
    // few, or all at one moment, tell no rate: it is that few over the window.
    const double span = count ? seconds_in(now - *first) : 0;
    if (count < options_.min_samples || span <= 0)
        return double(count) / seconds_in(options_.meter_window);
    return std::max(double(count - 1) / span, options_.slowest);
}

std::optional<double> pace::per_second(ledger_clock::time_point now) const {
    if (!pace_at_cut_) return std::nullopt;
    const double since = std::min(seconds_in(now - cut_at_), 30.0);
    // Finding the rate, it doubles every finding_doubling; once found, the growth's share
    // doubles every second: slow near the rate that was cut, fast far from it.
    const double grown = finding_ ? since / seconds_in(options_.finding_doubling) * std::log(2.0)
                                  : options_.first_growth * (std::exp2(since) - 1) / std::log(2.0);
    return std::min(*pace_at_cut_ * std::exp(grown), options_.fastest);
}

std::optional<double> pace::shown_per_second(ledger_clock::time_point now) const {
    if (!pace_at_cut_ || finding_) return per_second(now);
    return accepted_per_second(now);
}

bool pace::throttling(ledger_clock::time_point now) const {
    return pace_at_cut_ && now - last_throttle_ < options_.throttle_memory;
}

std::optional<ledger_clock::time_point> pace::wait_until(ledger_clock::time_point now) {
    if (pace_at_cut_ && now - last_throttle_ > options_.pace_memory)
        pace_at_cut_.reset();  // the service stopped throttling
    if (pace_at_cut_ && next_slot_ > now) return next_slot_;
    return std::nullopt;
}

void pace::took(ledger_clock::time_point now) {
    if (const std::optional<double> paced = per_second(now))
        next_slot_ = std::max(next_slot_, now - options_.credit) + span_of(1 / *paced);
}

bool pace::throttled(ledger_clock::time_point now) {
    last_throttle_ = now;
    if (!pace_at_cut_) {
        // What was accepted before the first throttle is mostly the limit's burst and tells no
        // rate: the pace starts from a guess and doubles until the service turns requests away,
        // and the rate is what it accepted of the requests sent since.
        others_succeed(now);
        pace_at_cut_ = std::max({double(accepted_.size()) / 2, double(workers_), 1.0});
        cut_at_ = finding_since_ = next_slot_ = now;
        finding_ = true;
        return !std::exchange(said_slow_, true);
    }
    if (finding_) {
        // The rate is what the service accepted lately, once that no longer holds the replies
        // to the requests sent before the first throttle (they come back within moments).
        // A slow service accepts too few within the span to tell a rate: then it is
        // measured over all it accepted since the burst's replies, as far as the meter holds.
        const auto accepted_since = [&](ledger_clock::time_point since) {
            return std::size_t(accepted_.end() -
                               std::lower_bound(accepted_.begin(), accepted_.end(), since));
        };
        auto since = now - options_.finding_span;
        if (accepted_since(since) < options_.min_samples)
            since = std::max(finding_since_ + options_.finding_span, now - options_.meter_window);
        const std::size_t accepted = accepted_since(since);
        if (now - finding_since_ >= 2 * options_.finding_span && accepted >= options_.min_samples) {
            pace_at_cut_ = std::max(double(accepted) / seconds_in(now - since), options_.slowest) *
                           options_.cut_to;
            finding_ = false;
        } else if (now - cut_at_ >= options_.finding_reaction) {
            pace_at_cut_ = *per_second(now) / 2;
        } else {
            return false;
        }
        cut_at_ = now;
        return false;
    }
    if (now - cut_at_ < options_.reaction) return false;
    pace_at_cut_ = std::max(std::min(*per_second(now), accepted_per_second(now)) * options_.cut_to,
                            options_.slowest);
    cut_at_ = now;
    return false;
}
