// Admission: whether a worker may take a keyword now (a new one, or one held
// back before), probe the service, wait (until when) or give up, from what the
// keywords before it met. Pure: the time comes in, the driver waits and acts.
//
// What the service says about itself, not about the keyword, is its own rule:
// - "Not now" (408, 429, 502, 503, 504) or no reply at all: the keyword is held
//   back and taken again after a delay that doubles from first_retake; after
//   `takes` such takes it fails. Takes while an outage or throttling is
//   recognised don't count.
// - Throttling (429, or 503 while other requests succeed): one pace for all
//   workers, set from the rate the service accepted, measured directly, cut on
//   each throttle and grown back faster the longer none comes.
// - Retry-After: no request before the time it names, up to longest_retry_after.
// - An outage: a row of so many keywords (at least min_outage_keywords, and
//   twice the workers) without a reply, or with gateway or unavailable replies
//   (502, 504, 408, or 503 with nothing succeeding). No keyword is taken then
//   but one probe at a time, from first_probe doubling to longest_probe; the
//   first reply ends it, and give_up_after without one ends the run.
// - A halt: the first keywords to finish all failed the same way, or after
//   successes a long row did; work stops instead of draining the list.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "run/keyword_ledger.h"

inline constexpr std::size_t min_outage_keywords = 10;
inline constexpr std::size_t min_first_halt =
    20;  // the first to finish: at least so many, and twice the workers
inline constexpr std::size_t min_row_halt =
    50;  // a row after successes: at least so many, and four times the workers

struct admission_rules {
    unsigned takes = 5;
    std::chrono::milliseconds first_retake = std::chrono::seconds(1);
    std::chrono::milliseconds first_probe = std::chrono::seconds(1);
    std::chrono::milliseconds longest_probe = std::chrono::seconds(30);
    std::chrono::milliseconds give_up_after = std::chrono::minutes(30);
    std::chrono::milliseconds longest_retry_after = std::chrono::minutes(10);
};

/// What a keyword's try met, as the driver tells it.
struct answer {
    enum kind {
        article,   // a reply that made an article (whatever became of it on the disk)
        refused,   // a reply, or a fault before any request, that fails the keyword
        not_now,   // 408, 429, 502, 503 or 504: the service can't take it now
        no_reply,  // no reply at all
    } what = article;
    long status = 0;  // of the reply; 0 without one
    /// How it failed, the same text for keywords that failed the same way, and what to check.
    std::string fault, advice;
    std::optional<std::chrono::seconds> retry_after;
    std::string location;  // of the reply, to name a redirect
};

/// A keyword a worker holds, with what admission keeps of its takes.
struct job {
    taken_keyword taken;
    bool probe = false;     // the one probe of an outage
    unsigned tries = 0;     // takes that met "not now" or no reply
    unsigned counted = 0;   // of those, the ones that count toward the limit
    std::uint64_t row = 0;  // the outage row it was counted in; 0: none
};

/// What the driver may do now.
struct permit {
    enum kind { take, wait, give_up, none } what = take;  // none: nothing is left to take
    ledger_clock::time_point until{};                     // wait: until then at the latest
    std::optional<job> again;  // take: this keyword held back; else the list's next
    bool probe = false;
};

/// What became of a finished try, and what to say about it.
struct verdict {
    enum fate {
        record,     // its article, or its failure line
        held_back,  // stays in flight, so listed, and is taken again later
        given_up,   // met "not now" or no reply on every take: its failure line
    } what = record;
    bool outage_began = false;
    bool service_back = false;
    bool slowing_down = false;  // the service first asked the tool to slow down
    std::optional<ledger_clock::time_point>
        pause_until;                  // a long Retry-After is honoured until then
    bool retry_after_capped = false;  // it asked for longer than longest_retry_after
    std::optional<std::size_t> halt;  // so many failed the same way: work stops
};

class admission {
   public:
    admission(const admission_rules& rules, std::size_t workers);

    /// What a worker may do now; a take claims its place in the pace.
    permit next(ledger_clock::time_point now, bool list_has_more);
    /// A try of `done` ended having met `met`.
    verdict finished(job& done, const answer& met, ledger_clock::time_point now);

    /// Keywords in a row, up to the last, that got no reply or a gateway's.
    std::size_t unanswered_row() const { return row_; }
    std::size_t outage_row() const { return outage_after_; }
    bool paused() const { return outage_; }
    bool probing() const { return probing_; }
    ledger_clock::time_point probe_at() const { return probe_at_; }
    /// Requests a second while the service throttles; none when it doesn't.
    std::optional<double> pace(ledger_clock::time_point now) const;
    /// The end of a pause the service asked for, while it lasts.
    std::optional<ledger_clock::time_point> paused_until(ledger_clock::time_point now) const;
    /// What made the halt, once there is one.
    const answer& halt_cause() const { return halt_cause_; }
    const admission_rules& rules() const { return rules_; }

   private:
    bool accepted_recently(ledger_clock::time_point now);
    std::optional<double> accepted_rate(ledger_clock::time_point now);
    void throttled(ledger_clock::time_point now, verdict& said);
    void note_halt(const answer& met, bool failed, verdict& said);

    admission_rules rules_;
    std::size_t workers_;
    std::size_t outage_after_, first_halt_, row_halt_;

    // Outage.
    std::size_t row_ = 0;
    std::uint64_t row_id_ = 1;
    bool outage_ = false;
    bool probing_ = false;
    ledger_clock::duration probe_delay_{};
    ledger_clock::time_point outage_since_{}, probe_at_{};

    // Held back, by when they are due.
    std::multimap<ledger_clock::time_point, job> held_;

    // Pace: what the service accepted lately, and the pace since the last cut.
    std::deque<ledger_clock::time_point> accepted_;
    std::optional<double> pace_at_cut_;
    ledger_clock::time_point cut_at_{}, last_throttle_{}, next_slot_{};
    bool said_slow_ = false;
    // Finding the rate, since the first throttle.
    bool finding_ = false;
    ledger_clock::time_point found_since_{};
    ledger_clock::time_point not_before_{}, announced_pause_{};

    // Halt.
    std::size_t finished_ = 0, row_failed_ = 0;
    bool succeeded_ = false, first_alike_ = true;
    std::string first_fault_, row_fault_;
    answer halt_cause_;
};
