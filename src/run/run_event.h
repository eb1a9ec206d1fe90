// What the run's rules have to say: events the driver hands to the one place
// that words them (run_report), and the state of the service the title shows.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "run/keyword_ledger.h"
#include "run/service_signal.h"

namespace event {

/// A row of keywords got no reply, or only a gateway's: no keyword is taken but a probe.
struct outage_began {
    std::size_t row;
    bool silent;   // some got no reply at all
    long gateway;  // some got a gateway's reply, the last with this status; 0: none
    std::chrono::milliseconds first_probe, steady_probing, longest_probe, give_up_after;
    std::string proxy =
        {};  // the proxy the last of them could not reach, as shown; empty: not that
};
/// A reply ended the outage.
struct service_back {};
/// The service first asked the tool to slow down; what it accepted a second lately.
struct slowing_down {
    double accepted;
};
/// The service asked for a long pause: no request until then.
struct pausing {
    ledger_clock::time_point until;
    bool capped;  // it asked for longer than `longest`
    std::chrono::milliseconds longest;
};
/// So many keywords failed the same way, as `cause` did: work stops.
struct halted {
    std::size_t count;
    bool first;  // they were the first to finish
    try_met cause;
};
/// The outage lasted so long without a reply: the run ends.
struct service_gone {
    std::chrono::milliseconds after;
    bool silent;  // as in outage_began, of the tries since the last answer
    long gateway;
};
/// The service refused every request so long: the run ends.
struct service_refusing {
    std::chrono::milliseconds after;
};

}  // namespace event

using run_event =
    std::variant<event::outage_began, event::service_back, event::slowing_down, event::pausing,
                 event::halted, event::service_gone, event::service_refusing>;

/// The service as the title shows it.
struct service_view {
    std::size_t unanswered_row = 0;  // keywords in a row without any reply
    bool paused = false;             // an outage: no keyword is taken
    bool probing = false;            // one keyword tries the service
    ledger_clock::duration until_probe{};
    double pace = 0;  // requests a second while the service throttles; 0: it doesn't
    std::optional<ledger_clock::time_point> paused_until;  // a pause the service asked for
};
