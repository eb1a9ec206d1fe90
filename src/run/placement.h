// Placement: how written articles take their names where results are flushed
// all at once. An article takes its name only once its text is on the disk, and
// its keyword leaves the list only once the name is too. Results go in cycles,
// each a flush and then the names: a cycle's flush brings onto the disk what
// was written before it and the names the cycle before gave, so each costs one
// flush of the file system. Nothing here locks or waits; the driver gives the
// steps and the time.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/disk.h"
#include "run/keyword_ledger.h"

/// An article written to its temporary, waiting for the flush that brings it
/// onto the disk before it takes its name.
struct placement {
    std::string temporary, path, keyword;
};

struct placing_steps {
    std::function<void()> flush;  // brings everything written onto the disk
    std::function<void(const placement& article)>
        name;  // the article takes its path; fails with its kind
    std::function<void(const std::string& keyword)>
        fail;  // its failure line: its own name was refused
};

struct placing_result {
    /// The disk refused (a flush, a name, a failure line): nothing of this
    /// batch may leave the list, and nothing later either.
    std::optional<std::string> cause;
    /// Temporaries that did not take their names, to be removed.
    std::vector<std::string> left;
};

/// A cycle: flushes, names the articles in the order written (so the later of
/// two same titles wins), and adds the failure lines of those whose own name
/// was refused; the next cycle's flush keeps them. Stops at the first refusal
/// of the disk.
placing_result place_written(const std::vector<placement>& written, const placing_steps& steps);

struct placing_options {
    // Cycles begin no closer together: a flush costs the disk the same with little to write.
    std::chrono::milliseconds interval = std::chrono::milliseconds(150);
    // A kill does again what finished but is not yet durable under its name: no keyword is
    // taken while the oldest of those finished longer ago than this, so that the workers wait
    // for a disk that lags instead of outrunning it.
    std::chrono::milliseconds redo_span = std::chrono::milliseconds(750);
};

/// The cycles: when one is due, what each makes durable, and whether the run is
/// so far ahead of the disk that no keyword may be taken. Results are counted by
/// the ledger's write marks.
class placing_cycles {
   public:
    placing_cycles(const placing_options& options, std::uint64_t mark)
        : options_(options), named_(mark), durable_(mark) {}

    /// A result (an article in its temporary, or a failure line) was written with `mark`.
    void written(std::uint64_t mark, ledger_clock::time_point now) {
        unsettled_.emplace_back(mark, now);
    }
    /// Whether a cycle is due with the writes up to `mark` made: something is not yet
    /// durable, and the last cycle began an interval ago (at the end, at once).
    bool due(std::uint64_t mark, ledger_clock::time_point now, bool at_end) const;
    /// When the next cycle is due, while something waits for one.
    std::optional<ledger_clock::time_point> next_due(std::uint64_t mark) const;
    /// A cycle begins now.
    void began(ledger_clock::time_point now) { began_at_ = now; }
    /// The cycle that began with the writes up to `mark` made is done, with articles
    /// to name or none: every write up to the mark it returns is durable under its name.
    std::uint64_t done(std::uint64_t mark, bool named_any);
    /// Whether what finished but is not yet durable is more than a kill should cost.
    bool behind(ledger_clock::time_point now) const {
        return !unsettled_.empty() && now - unsettled_.front().second > options_.redo_span;
    }

   private:
    placing_options options_;
    std::uint64_t named_, durable_;  // the marks the last cycle named up to, and made durable
    ledger_clock::time_point began_at_{};
    std::deque<std::pair<std::uint64_t, ledger_clock::time_point>> unsettled_;  // not durable
};

/// Brings what was written onto stable storage all at once: the file system of
/// the working folder and, when it stands elsewhere, that of the output folder.
void flush_results(const disk_io& disk);
