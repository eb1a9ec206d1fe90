// A limit on the requests the service serves at once: a 503 while others of
// the run's wait is a front that counts connections as likely as one that
// counts a rate, and a pace can't hold a count. The first such refusal sets
// the limit to the requests then in flight; a refusal with as many in flight
// as the limit allows is the limit's, and sets it again (fewer were served);
// one with fewer is the rate's, for the pace. So long without the limit's
// refusal, one more may go: where the front counts a rate, the limit grows
// out of its way.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>

#include "run/keyword_ledger.h"

struct connection_limit_options {
    std::chrono::milliseconds growth = std::chrono::seconds(2);  // one more request each
};

class connection_limit {
   public:
    explicit connection_limit(const connection_limit_options& options) : options_(options) {}

    /// A 503 came while `others` of the run's requests were in flight. Whether the limit
    /// explains it: false for the first, which the pace meets too, and for the rate's.
    bool refused(std::size_t others, ledger_clock::time_point now);
    /// Until when a take must wait, with `in_flight` requests out; none: it may go.
    std::optional<ledger_clock::time_point> wait_until(std::size_t in_flight,
                                                       ledger_clock::time_point now) const;
    /// The service was away: what it served at once before tells nothing now.
    void forget() { most_.reset(); }

   private:
    std::size_t most(ledger_clock::time_point now) const;

    connection_limit_options options_;
    std::optional<std::size_t> most_;  // in flight at once, as last set
    ledger_clock::time_point set_at_{};
};
