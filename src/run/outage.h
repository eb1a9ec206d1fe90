// An outage: a row of so many keywords (at least min_keywords, and twice the
// workers) without a reply, or with gateway or unavailable replies. No keyword
// is taken then but one probe at a time, every first_probe for steady_probing,
// then doubling to longest_probe; the first reply ends it, and give_up_after without one ends
// the run. A service that only refuses (throttles every request) for as long
// ends the run too.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "run/keyword_ledger.h"

struct outage_options {
    std::size_t min_keywords = 10;
    std::chrono::milliseconds first_probe = std::chrono::seconds(1);
    // For so long the probes go every first_probe, so that a service back within moments (a
    // restart, one that goes up and down) is found at once; then the gap doubles.
    std::chrono::milliseconds steady_probing = std::chrono::seconds(10);
    // Short, so that the run resumes within moments of the service's return, however long it was
    // away.
    std::chrono::milliseconds longest_probe = std::chrono::seconds(5);
    std::chrono::milliseconds give_up_after = std::chrono::minutes(30);
};

class outage {
   public:
    outage(const outage_options& options, std::size_t workers);

    /// What a try of `ticket` (the probe, or not) meant: no reply or a gateway's
    /// (absent), a reply that throttles it (refused), another reply of the service
    /// (answered), or neither (a fault before any request).
    enum meaning { absent, refused, answered, neither };
    enum change { none, began, ended };
    /// `status`: the reply's, 0 without one. `older_waiting`: an unavailable reply came
    /// while a request sent before it still waits for its own: a service working on that
    /// may only be turning away what is beyond its limit on connections, so no outage
    /// begins yet.
    change tried(std::uint64_t ticket, bool probe, meaning met, long status,
                 ledger_clock::time_point now, bool older_waiting = false);

    /// What the tries since the last answer met: some no reply at all, some a
    /// gateway's reply (the last one's status), or both.
    struct absence {
        bool silent = false;
        long gateway = 0;
    };
    absence absent_since_answer() const { return absence_; }

    /// While paused: whether to give up, or wait until when; none: the probe may go now.
    struct wait {
        bool give_up = false;
        ledger_clock::time_point until{};
    };
    std::optional<wait> waiting(ledger_clock::time_point now) const;
    /// The probe goes now: no other until it has ended.
    void probe_sent() { probe_out_ = true; }

    /// Whether the service has refused every try for give_up_after.
    bool refused_too_long(ledger_clock::time_point now) const;

    bool paused() const { return paused_; }
    bool probe_out() const { return probe_out_; }
    ledger_clock::time_point probe_at() const { return probe_at_; }
    /// Keywords in a row, up to the last, that got no reply or a gateway's.
    std::size_t unanswered_row() const { return row_.size(); }
    /// So many of them make an outage.
    std::size_t row_to_pause() const { return row_to_pause_; }

   private:
    outage_options options_;
    std::size_t row_to_pause_;
    std::unordered_set<std::uint64_t> row_;  // each keyword once, however often taken
    absence absence_;
    bool paused_ = false;
    bool probe_out_ = false;
    ledger_clock::duration probe_delay_{};
    ledger_clock::time_point since_{}, probe_at_{};
    std::optional<ledger_clock::time_point> refusing_since_;  // every reply since then a refusal
};
