// Keywords held back: a keyword whose try met "not now" or no reply stays in
// flight and is taken again after a delay that doubles from the first; after
// so many takes that count it fails. No take counts during an outage, nor one
// the tool's own bound on memory turned back. While the
// service throttles, a keyword's first take counts when the service answered
// anything before it, a later one when it answered others since that first
// take: so a keyword the service always refuses ends, even once the others ran
// out, and one that met a service refusing everything does not.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "run/keyword_ledger.h"

struct held_back_options {
    unsigned takes = 5;  // takes that count before the keyword fails
    std::chrono::milliseconds first_retake = std::chrono::seconds(1);
    std::chrono::milliseconds longest_retake = std::chrono::seconds(30);
};

class held_back {
   public:
    explicit held_back(const held_back_options& options) : options_(options) {}

    enum fate { held, given_up };
    /// held_here: the tool's own bound on the replies in memory, not the service, held it back.
    enum service_state { well, throttling, out, held_here };
    /// A take of `keyword` met "not now" or no reply at `now`, when the service had
    /// answered so many tries of the run and was in `state`. Held: it is due again
    /// after the delay.
    fate hold(const taken_keyword& keyword, std::uint64_t answered, service_state state,
              ledger_clock::time_point now);
    /// The keyword's tries ended for good (its article, or its failure line).
    void settled(std::uint64_t ticket) { tries_.erase(ticket); }

    bool empty() const { return due_.empty(); }
    /// When the earliest is due; none when nothing is held.
    std::optional<ledger_clock::time_point> earliest() const;
    /// The earliest held back, due or not, taken out.
    taken_keyword take_earliest();

   private:
    struct tries {
        unsigned taken = 0;                              // takes that met "not now" or no reply
        unsigned counted = 0;                            // of those, the ones that count
        std::optional<std::uint64_t> answered_at_first;  // what the service had answered then
    };
    held_back_options options_;
    std::multimap<ledger_clock::time_point, taken_keyword> due_;
    std::unordered_map<std::uint64_t, tries> tries_;  // by ticket, until the keyword settles
};
