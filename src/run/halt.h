// The halt: when the first keywords to finish all failed the same way, or
// after successes a long row did, the settings or the service are at fault and
// work stops instead of draining the list into the failure file.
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
    /// A keyword finished for good: an article (no key) or a failure of group `key`.
    std::optional<said> finished(const std::optional<halt_key>& key);

   private:
    std::size_t first_, row_;
    std::size_t finished_ = 0, row_failed_ = 0;
    bool succeeded_ = false, first_alike_ = true;
    std::optional<halt_key> first_key_, row_key_;
};
