/*
 * Keeps one end time for the pause, which later replies can move on but not bring nearer.
 */
#include "run/service_pause.h"

#include <algorithm>

std::optional<service_pause::said> service_pause::asked(std::chrono::seconds asked,
                                                        ledger_clock::time_point now) {
    const bool capped = asked > options_.longest;
    const auto until = now + std::min<ledger_clock::duration>(asked, options_.longest);
    if (until > not_before_) not_before_ = until;
    // With 45 s announced and worth_saying at 30 s, 50 s stays unsaid, as 50 < 45 + 30.
    if (until - now < options_.worth_saying || until < announced_ + options_.worth_saying)
        return std::nullopt;
    announced_ = until;
    return said{until, capped};
}

std::optional<ledger_clock::time_point> service_pause::until(ledger_clock::time_point now) const {
    if (not_before_ > now) return not_before_;
    return std::nullopt;
}
