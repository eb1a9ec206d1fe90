// Admission: whether a worker may take a keyword now (a new one, or one held
// back before), probe the service, wait (until when) or give up, from what the
// keywords before it met. Pure: the time comes in, the driver waits and acts.
//
// It composes the rules, each a unit of its own: held_back (a keyword taken
// again after "not now" or no reply), pace and connection_limit (throttling),
// service_pause (Retry-After), outage and halt. What each reply means to them is the table
// in service_signal.
#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "run/connection_limit.h"
#include "run/halt.h"
#include "run/held_back.h"
#include "run/keyword_ledger.h"
#include "run/outage.h"
#include "run/pace.h"
#include "run/run_event.h"
#include "run/service_pause.h"
#include "run/service_signal.h"

struct admission_options {
    held_back_options held;
    pace_options pace;
    connection_limit_options connections;
    service_pause_options pause;
    outage_options outage;
    halt_options halt;
    std::string proxy;  // the proxy the requests go through, as shown; empty: none
};

/// A keyword a worker holds.
struct job {
    taken_keyword taken;
    bool probe = false;      // the one probe of an outage: one attempt, not the usual three
    std::uint64_t sent = 0;  // the take's place in the order of takes
};

/// What the driver may do now.
struct permit {
    enum kind { take, wait, give_up, none } what = take;  // none: nothing is left to take
    ledger_clock::time_point until{};                     // wait: until then at the latest
    std::optional<taken_keyword> again;  // take: this keyword held back; else the list's next
    bool probe = false;
    std::uint64_t sent = 0;  // take: its place in the order of takes, for its job
};

/// What became of a finished try, and what the run has to say about it.
struct verdict {
    enum fate {
        record,     // its article, or its failure line
        held_back,  // stays in flight, so listed, and is taken again later
        given_up,   // met "not now" or no reply on every take: its failure line
    } what = record;
    /// For a failure, and the failures kept before it: whether the halt's rule
    /// keeps them out of the failure file for now, or sends them back to the list.
    halt::failure_fate failure = halt::final;
    halt::kept_fate earlier = halt::still_kept;
    std::vector<run_event> said;
};

class admission {
   public:
    admission(const admission_options& options, std::size_t workers);

    /// What a worker may do now; a take claims its place in the pace. A give-up
    /// comes with the event that says why.
    permit next(ledger_clock::time_point now, bool list_has_more, std::vector<run_event>& said);
    /// A try of `done` ended having met `met`.
    verdict finished(const job& done, const try_met& met, ledger_clock::time_point now);

    /// The service as the title shows it.
    service_view view(ledger_clock::time_point now) const;

   private:
    admission_options options_;
    held_back held_;
    pace pace_;
    connection_limit connections_;
    service_pause pause_;
    outage outage_;
    halt halt_;
    std::uint64_t answered_ = 0;  // tries the service answered, neither "not now" nor absent
    std::uint64_t takes_ = 0;
    std::set<std::uint64_t> waiting_;  // the takes whose tries have not ended
    bool proxy_unreached_ = false;     // the last try without a reply never reached the proxy
};
