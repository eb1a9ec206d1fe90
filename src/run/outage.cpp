/*
 * Tracks an outage from the results of tries, on times the caller passes in. tried() gathers
 * unanswered tickets until the row is long enough to pause, then sets each next probe; waiting()
 * turns those times into wait, probe or give up. Its answer has a meaning only while paused, since
 * the pause's beginning sets since_ and probe_at_.
 */
#include "run/outage.h"

#include <algorithm>
#include <utility>

outage::outage(const outage_options& options, std::size_t workers)
    : options_(options), row_to_pause_(std::max(options.min_keywords, 2 * workers)) {}

outage::change outage::tried(std::uint64_t ticket, bool probe, meaning met, long status,
                             ledger_clock::time_point now, bool older_waiting) {
    // Cleared before any return: a probe that met neither leaves probe_at_ as it was, so another
    // may go at once.
    if (probe) probe_out_ = false;
    if (met == answered) refusing_since_.reset();
    if (met == refused && !refusing_since_) refusing_since_ = now;
    if (met == answered || met == refused) {  // the service is there
        row_.clear();
        absence_ = {};
        if (!std::exchange(paused_, false)) return none;
        return ended;
    }
    if (met != absent) return none;
    row_.insert(ticket);
    if (status == 0)
        absence_.silent = true;
    else
        absence_.gateway = status;
    if (!paused_ && row_.size() >= row_to_pause_ && !older_waiting) {
        paused_ = true;
        since_ = now;
        probe_delay_ = options_.first_probe;
        probe_at_ = now + probe_delay_;
        return began;
    }
    if (paused_ && probe) {
        // With the default options, the gaps after ten seconds go 2, 4, then 5 s, not 8.
        if (now - since_ >= options_.steady_probing)
            probe_delay_ =
                std::min<ledger_clock::duration>(2 * probe_delay_, options_.longest_probe);
        probe_at_ = now + probe_delay_;
    }
    return none;
}

bool outage::refused_too_long(ledger_clock::time_point now) const {
    return refusing_since_ && now - *refusing_since_ >= options_.give_up_after;
}

std::optional<outage::wait> outage::waiting(ledger_clock::time_point now) const {
    const auto give_up = since_ + options_.give_up_after;
    if (now >= give_up) return wait{true, {}};
    if (probe_out_) return wait{false, give_up};
    if (now < probe_at_) return wait{false, std::min(probe_at_, give_up)};
    return std::nullopt;
}
