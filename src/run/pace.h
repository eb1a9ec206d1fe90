// The pace: while the service throttles (429, or 503 while others succeed), one
// pace for all workers, set from the rate the service accepted, measured
// directly, cut on each throttle and grown back faster the longer none comes.
// At the first throttle the rate is found first: from a guess the pace doubles
// until the service turns requests away again, and the rate is what it
// accepted over the last moments, past the replies to the requests of the
// limit's burst.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "run/keyword_ledger.h"

struct pace_options {
    // What the service accepted within this much is its rate now.
    std::chrono::milliseconds meter_window = std::chrono::seconds(2);
    std::size_t min_samples = 5;  // replies accepted within the window that tell a rate
    // Throttles this close after a cut answer requests sent before it: no second cut.
    std::chrono::milliseconds reaction = std::chrono::milliseconds(500);
    // So long after the last throttle, takes count again; so long, and the pace is let go.
    std::chrono::milliseconds throttle_memory = std::chrono::seconds(10);
    std::chrono::milliseconds pace_memory = std::chrono::seconds(60);
    // After a cut the pace grows by this share a second, the share doubling every second.
    double first_growth = 0.05;
    double cut_to = 0.95;  // of the rate the service accepted: its queue drains meanwhile
    double slowest = 0.5, fastest = 1e6;  // requests a second
    // Finding the rate: the pace doubles this often, is halved at most this often on a
    // throttle, and the rate is what was accepted over the last finding_span once twice
    // that has passed.
    std::chrono::milliseconds finding_doubling = std::chrono::milliseconds(100);
    std::chrono::milliseconds finding_reaction = std::chrono::milliseconds(50);
    std::chrono::milliseconds finding_span = std::chrono::milliseconds(250);
    // A take may use the slots of so long before it: a worker that woke late, as waits on
    // a coarse timer do, costs the pace nothing. It is also the longest burst after a lull.
    std::chrono::milliseconds credit = std::chrono::milliseconds(50);
};

class pace {
   public:
    pace(const pace_options& options, std::size_t workers) : options_(options), workers_(workers) {}

    /// The service accepted a request (an article, or a reply that fails its keyword).
    void accepted(ledger_clock::time_point now);
    /// What it accepted a second over the meter's window, as measured.
    double accepted_per_second(ledger_clock::time_point now) const;
    /// Whether it accepted any within the meter's window.
    bool others_succeed(ledger_clock::time_point now);
    /// It throttled a request; true the first time in the run.
    bool throttled(ledger_clock::time_point now);

    /// Until when the next take must wait for its slot; none: it may go now.
    std::optional<ledger_clock::time_point> wait_until(ledger_clock::time_point now);
    /// A take went now: it had its slot.
    void took(ledger_clock::time_point now);

    /// Requests a second while the service throttles; none when it doesn't.
    std::optional<double> per_second(ledger_clock::time_point now) const;
    /// What the title shows while the service throttles: the rate it accepts, once
    /// found (the pace probes above it), else the pace; none when it doesn't throttle.
    std::optional<double> shown_per_second(ledger_clock::time_point now) const;
    /// Whether it throttled within throttle_memory: a take that meets "not now" counts
    /// only when others were answered since the keyword's previous take.
    bool throttling(ledger_clock::time_point now) const;

   private:
    pace_options options_;
    std::size_t workers_;
    std::deque<ledger_clock::time_point> accepted_;  // within the meter's window
    std::optional<double> pace_at_cut_;              // none: the service does not throttle
    ledger_clock::time_point cut_at_{}, last_throttle_{}, next_slot_{};
    bool said_slow_ = false;
    bool finding_ = false;  // finding the rate, since the first throttle
    ledger_clock::time_point finding_since_{};
};
