// A pause the service asks for: after a "not now" reply with a Retry-After, no
// request before the time it names, up to the longest pause. A long one is
// worth saying, once for each time it moves on by as much.
#pragma once
#include <chrono>
#include <optional>

#include "run/keyword_ledger.h"

struct service_pause_options {
    std::chrono::milliseconds longest = std::chrono::minutes(10);
    std::chrono::milliseconds worth_saying = std::chrono::seconds(30);
};

class service_pause {
   public:
    explicit service_pause(const service_pause_options& options) : options_(options) {}

    /// A pause to say: until when, and whether the service asked for longer than the longest.
    struct said {
        ledger_clock::time_point until;
        bool capped = false;
    };
    /// A "not now" reply at `now` asked for `asked`.
    std::optional<said> asked(std::chrono::seconds asked, ledger_clock::time_point now);
    /// The end of the pause, while it lasts.
    std::optional<ledger_clock::time_point> until(ledger_clock::time_point now) const;

   private:
    service_pause_options options_;
    ledger_clock::time_point not_before_{}, announced_{};
};
