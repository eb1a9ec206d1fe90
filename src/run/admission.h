// Admission: whether a worker may take a keyword now, probe the service, wait
// (until when) or give up, from what the keywords before it met. Pure: the
// time comes in, the driver waits and acts.
//
// Today's rule is the outage: so many keywords in a row got no reply at all (at
// least min_outage_keywords, and twice the workers). No keyword is taken then
// but one, as a probe, every probe_every; the first reply ends the outage, and
// give_up_after without one ends the run. A keyword that met the outage
// unanswered stays in flight, so listed, and is taken again first.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "run/keyword_ledger.h"

inline constexpr std::size_t min_outage_keywords = 10;

struct outage_rules {
    std::chrono::milliseconds probe_every = std::chrono::seconds(30);
    std::chrono::milliseconds give_up_after = std::chrono::minutes(30);
};

/// What the driver may do now.
struct permit {
    enum kind { take, probe, wait, give_up };
    kind what = take;
    ledger_clock::time_point until{};  // wait: at the latest until then, or until a keyword ends
};

/// How a keyword's try ended, as admission sees it.
struct try_result {
    bool replied = false;   // the service answered, whatever it said
    bool no_reply = false;  // the network or the service gave no reply at all (not the settings)
};

/// What became of a finished try.
struct admitted {
    bool held_back = false;     // the keyword stays in flight, to be taken again
    bool outage_began = false;  // say so: the run pauses
    bool service_back = false;  // say so: the run goes on
};

class admission {
public:
    admission(const outage_rules& rules, std::size_t workers);

    permit may_take(ledger_clock::time_point now) const;
    /// A keyword was taken on `given`: a probe is then under way.
    void taking(const permit& given);
    /// A keyword held back, to be taken before any other; none when there is none.
    std::optional<taken_keyword> retake();
    /// A try ended; `probe` when it was taken as one. A held-back keyword is kept here.
    admitted finished(const taken_keyword& keyword, bool probe, const try_result& result,
                      ledger_clock::time_point now);

    /// Keywords in a row, up to the last, that got no reply.
    std::size_t unanswered_row() const { return unanswered_; }
    /// In a row, so many make an outage.
    std::size_t outage_row() const { return outage_after_; }
    bool paused() const { return outage_; }
    bool probing() const { return probing_; }
    ledger_clock::time_point probe_at() const { return probe_at_; }
    const outage_rules& rules() const { return rules_; }

private:
    outage_rules rules_;
    std::size_t outage_after_;
    std::size_t unanswered_ = 0;
    bool outage_ = false;
    bool probing_ = false;
    ledger_clock::time_point outage_since_, probe_at_;
    std::deque<taken_keyword> again_;
};
