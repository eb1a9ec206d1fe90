/*
 * Decides what a worker may do next and takes in how each try ended, asking its rules in a fixed
 * order. next hands out a permit; the driver makes a job of it and brings that to finished with
 * what the try met, which updates the rules that later calls of next consult. waiting_ ties the
 * two together: a take's number goes in with the permit and comes out when its try ends, so a take
 * without its finished would count as waiting forever. The class takes no lock itself, so workers
 * on several threads must take turns calling it.
 */
#include "run/admission.h"

#include <algorithm>

namespace {

permit told(permit::kind what, ledger_clock::time_point until = {}) {
    permit given;
    given.what = what;
    given.until = until;
    return given;
}

}  // namespace

admission::admission(const admission_options& options, std::size_t workers)
    : options_(options),
      held_(options.held),
      pace_(options.pace, workers),
      connections_(options.connections),
      pause_(options.pause),
      outage_(options.outage, workers),
      halt_(options.halt, workers) {}

permit admission::next(ledger_clock::time_point now, bool list_has_more,
                       std::vector<run_event>& said) {
    // An outage overrides the rules further down: while it lasts a take can only be a probe, and
    // neither the pace, the service's pause nor the connection limit is asked.
    if (outage_.paused()) {
        if (const auto wait = outage_.waiting(now)) {
            if (!wait->give_up) return told(permit::wait, wait->until);
            said.push_back(event::service_gone{options_.outage.give_up_after,
                                               outage_.absent_since_answer().silent,
                                               outage_.absent_since_answer().gateway});
            return told(permit::give_up);
        }
        if (held_.empty() && !list_has_more) return told(permit::none);
        permit given = told(permit::take);
        // The earliest keyword held back goes as the probe even if its own time has not come.
        if (!held_.empty()) given.again = held_.take_earliest();
        given.probe = true;
        outage_.probe_sent();
        // Numbers start at 1 and only grow, so the first in waiting_ is the oldest try still out.
        waiting_.insert(given.sent = ++takes_);
        return given;
    }
    if (outage_.refused_too_long(now)) {
        said.push_back(event::service_refusing{options_.outage.give_up_after});
        return told(permit::give_up);
    }
    // The limits are asked before a keyword is chosen, so a wait takes nothing out of held_. The
    // first rule with a wait answers alone; asked again at that time, next may give a further wait
    // from another rule.
    if (const auto until = pause_.until(now)) return told(permit::wait, *until);
    if (const auto more = connections_.wait_until(waiting_.size(), now))
        return told(permit::wait, *more);
    if (const auto slot = pace_.wait_until(now)) return told(permit::wait, *slot);
    permit given = told(permit::take);
    if (const auto due = held_.earliest(); due && *due <= now)
        given.again = held_.take_earliest();
    else if (!list_has_more)
        return due ? told(permit::wait, *due) : told(permit::none);
    // The slot is claimed only once a take is certain; the returns above leave it for another
    // worker.
    pace_.took(now);
    waiting_.insert(given.sent = ++takes_);
    return given;
}

verdict admission::finished(const job& done, const try_met& met, ledger_clock::time_point now) {
    verdict result;
    const service_signal& signal = signal_of(met);
    // A while_others_succeed signal is throttling only if the pace sees others succeed; otherwise,
    // when also marked absent, it counts toward an outage.
    const bool throttle =
        signal.throttle == throttles::always ||
        (signal.throttle == throttles::while_others_succeed && pace_.others_succeed(now));
    const bool absent = signal.absent && !throttle;

    // Each rule sees the try; what they say comes in the order the operator reads it best.
    const outage::meaning meaning = absent            ? outage::absent
                                    : throttle        ? outage::refused
                                    : met.status != 0 ? outage::answered
                                                      : outage::neither;
    // Taken out first, so that a try never counts itself below. With takes 3 and 7 out, 7 ending
    // leaves the older 3 waiting, while 3 ending leaves only the younger 7. Likewise, if one of
    // five tries is refused, the connection limit is told four.
    waiting_.erase(done.sent);
    // A 503 while the service still works on an earlier request is a limit on connections
    // as likely as an outage.
    const bool older_waiting = signal.throttle == throttles::while_others_succeed &&
                               !waiting_.empty() && *waiting_.begin() < done.sent;
    // Set before the outage rule runs, because the event that announces an outage reads it.
    if (absent) proxy_unreached_ = met.kind == try_kind::no_proxy;
    switch (outage_.tried(done.taken.ticket, done.probe, meaning, met.status, now, older_waiting)) {
        case outage::began:
            result.said.push_back(event::outage_began{
                outage_.unanswered_row(), outage_.absent_since_answer().silent,
                outage_.absent_since_answer().gateway, options_.outage.first_probe,
                options_.outage.steady_probing, options_.outage.longest_probe,
                options_.outage.give_up_after, proxy_unreached_ ? options_.proxy : std::string()});
            break;
        case outage::ended:
            result.said.push_back(event::service_back{});
            connections_.forget();
            break;
        case outage::none:
            break;
    }

    // A failure with a status, such as a 404, counts as accepted too: the service did answer.
    if (!signal.not_now && (met.status != 0 || met.kind == try_kind::article)) {
        pace_.accepted(now);
        ++answered_;
    }
    // Paced too, lest the workers beyond the limit meet 503 after 503 at once, hundreds before
    // the first reply: not yet throttling for the outage, which the row still decides. A
    // refusal the limit on connections explains is none of the pace's.
    const bool connections_full = older_waiting && connections_.refused(waiting_.size(), now);
    if ((throttle || older_waiting) && !connections_full && pace_.throttled(now))
        result.said.push_back(event::slowing_down{pace_.accepted_per_second(now)});
    if (met.retry_after && signal.not_now && met.status != 0)
        if (const auto pause = pause_.asked(*met.retry_after, now))
            result.said.push_back(
                event::pausing{pause->until, pause->capped, options_.pause.longest});

    if (signal.not_now) {
        // Read after the rules above took in this try, so a try that sets off an outage is itself
        // held as part of it.
        const held_back::service_state state = met.kind == try_kind::over_budget
                                                   ? held_back::held_here
                                               : outage_.paused()      ? held_back::out
                                               : pace_.throttling(now) ? held_back::throttling
                                                                       : held_back::well;
        // Returns before the halt is asked: only a try that settles its keyword, as recorded or
        // given up, may count there.
        if (held_.hold(done.taken, answered_, state, now) == held_back::held) {
            result.what = verdict::held_back;
            return result;
        }
        result.what = verdict::given_up;
    } else {
        held_.settled(done.taken.ticket);
    }
    const halt::judged judged = halt_.finished(halt_key_of(met, done.taken.ticket));
    result.failure = judged.failure;
    result.earlier = judged.earlier;
    if (judged.halted)
        result.said.push_back(event::halted{judged.halted->count, judged.halted->first, met});
    return result;
}

service_view admission::view(ledger_clock::time_point now) const {
    service_view seen;
    seen.unanswered_row = outage_.unanswered_row();
    seen.paused = outage_.paused();
    seen.probing = outage_.probe_out();
    // Goes below zero once the probe's time has passed.
    seen.until_probe = outage_.probe_at() - now;
    // No pace while nothing is sent: an outage, or a pause the service asked for.
    seen.pace = outage_.paused() || pause_.until(now) ? 0 : pace_.shown_per_second(now).value_or(0);
    seen.paused_until = pause_.until(now);
    return seen;
}
