// The halt: when the first keywords to finish all failed the same way, or
// after successes a long row did, the settings or the service are at fault and
// work stops instead of draining the list into the failure file. Failures that
// may be the start of such a row are kept out of the failure file until the
// row is broken, so that a halt costs no keyword.
#pragma once
#include <cstddef>
#include <optional>

#include "run/service_signal.h"

struct halt_options {
    std::size_t first = 20;  // the first to finish: at least so many, and twice the workers
    std::size_t row = 50;    // a row after successes: at least so many, and four times the workers
};

class halt {
   public:
    halt(const halt_options& options, std::size_t workers);

    /// So many failed the same way, and whether they were the first to finish.
    struct said {
        std::size_t count;
        bool first;
    };
    /// What becomes of a failure: recorded now, kept (it may be one of a halt's
    /// row), or back in the list (it failed the halt's way). An article is final.
    enum failure_fate { final, kept, back };
    /// What becomes of the failures kept before this one.
    enum kept_fate { still_kept, recorded, returned };
    struct judged {
        std::optional<said> halted;
        failure_fate failure = final;
        kept_fate earlier = still_kept;
    };
    /// A keyword finished for good: an article (no key) or a failure of group `key`.
    judged finished(const std::optional<halt_key>& key);

   private:
    std::size_t first_, row_;
    std::size_t finished_ = 0, row_failed_ = 0;
    bool succeeded_ = false, first_alike_ = true;
    bool kept_ = false;  // failures of the row are kept
    std::optional<halt_key> first_key_, row_key_, halted_key_;
};
