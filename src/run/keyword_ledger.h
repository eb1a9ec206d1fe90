// The keyword ledger: what became of every keyword of the run, and from that
// what the keyword file must hold. Pure bookkeeping; the run does the writing.
//
// The file holds every keyword that is not finished for good (its article or
// failure line on stable storage), so a stop at any moment loses none. Its text
// is a top part, keywords moved there by a rewrite, then the first lines of the
// list; keywords are taken from the list's end, so most updates only cut the
// file. A keyword in flight for long keeps the keywords finished after it in
// the file until a rewrite moves it to the top part, which bounds what a
// restart does again to what finished in about the last hold time.
//
// Every state of the file is a version: what the run wrote, and each outside
// edit it took in. The ledger remembers which keywords each version held, so an
// edit saved from an older copy is merged against the version it was made from.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_file.h"

using ledger_clock = std::chrono::steady_clock;

struct taken_keyword {
    std::uint64_t ticket;
    std::string keyword;
};

/// What the keyword file must become: unchanged, cut to `size` bytes, or
/// written afresh with `text` (LF between lines).
struct file_update {
    enum { none, cut, rewrite } kind = none;
    std::size_t size = 0;
    std::string text;
    // The layout the file has once the update is done.
    std::vector<std::uint64_t> top;
    std::size_t listed = 0;
};

/// What an edit of the file changed: lines it added and lines it removed that
/// no worker had taken.
struct adopted_edit {
    std::size_t added = 0, removed = 0;
};

class keyword_ledger {
   public:
    /// Keywords in flight this long (since they were taken, or since the last
    /// rewrite, which kept the workers waiting) hold finished keywords in the
    /// file before a rewrite moves them out of the way; rewrites come no closer together.
    static constexpr ledger_clock::duration hold = std::chrono::milliseconds(500);

    keyword_ledger() = default;
    /// A ledger for the list as the keyword file holds it now.
    explicit keyword_ledger(line_list list);

    /// Takes the last keyword not yet taken, or none when all are.
    std::optional<taken_keyword> take(ledger_clock::time_point now);
    /// The keyword's article or failure line has been written.
    void written(std::uint64_t ticket);
    /// The mark of the latest write so far, for durable().
    std::uint64_t write_mark() const { return last_mark_; }
    /// Every write up to `mark` is on stable storage: those keywords are finished for good.
    void durable(std::uint64_t mark);

    /// What the file must become now. Changes nothing: done() takes it in once
    /// written. At the end of the run rewrites are not held back.
    file_update plan(ledger_clock::time_point now, bool at_end = false) const;
    /// The whole text the file must hold now, as a rewrite.
    file_update rewrite_all() const;
    /// The update has been made on disk; `now` is when it was.
    void done(const file_update& update, ledger_clock::time_point now);
    /// Whether `bytes`, as read from the file, are what the run would write for
    /// it now (one more line end at the end aside), so that cuts can count on them.
    bool written_as(std::string_view bytes) const;

    /// Takes an outside edit of the file as the operator's word, merged against
    /// the version it was made from (the one it matches best): lines it added
    /// are to do, keywords it removed that no worker took are not, and what the
    /// run finished since that version is not done again. Keywords in flight that
    /// it holds stay listed; those it drops are not listed again. An edit that
    /// begins with the whole text of a version the run wrote is an append: what
    /// follows are new lines, even where the version did not end with a line end.
    /// Write rewrite_all() next.
    adopted_edit adopt(const line_list& edited);

    /// Keywords not yet taken.
    std::size_t untaken() const { return list_.size(); }
    /// Keywords not finished for good: not taken, in flight, or written but not yet on stable
    /// storage.
    std::size_t unfinished() const;
    /// Lines of the file as the last update done left it.
    std::size_t file_lines() const { return top_.size() + listed_; }

   private:
    enum class state { in_flight, written, durable };
    struct entry {
        std::string keyword;
        state now = state::in_flight;
        std::uint64_t mark = 0;
        ledger_clock::time_point taken_at;
        std::size_t place = 0;     // in the list, while it is listed there; else its line in
                                   // edit_taken_, if kept on top
        bool in_list = true;       // listed among the list's lines (else on top, or not at all)
        bool of_this_list = true;  // taken from the present list_, at `place`
    };
    // A version the run wrote, as the text it had: the top part and the first lines of the list.
    struct written_version {
        std::vector<std::string> top;
        std::size_t listed = 0;
    };
    static constexpr std::uint32_t never = UINT32_MAX;

    bool ends_empty(const std::vector<std::uint64_t>& top, std::size_t listed) const;
    std::size_t file_size(const std::vector<std::uint64_t>& top, std::size_t listed) const;
    std::string file_text(const std::vector<std::uint64_t>& top, std::size_t listed) const;
    std::uint32_t base_of(const std::vector<std::string_view>& sorted_edit) const;
    void forget_finished();

    line_list list_;                        // first lines: not taken; then taken ones still listed
    std::size_t listed_ = 0;                // lines of list_ in the file
    std::vector<std::uint64_t> top_;        // tickets listed in the top part, in order
    std::map<std::uint64_t, entry> taken_;  // taken keywords the ledger still needs
    std::map<std::size_t, std::uint64_t>
        places_;  // taken keywords listed among the list's lines, by place
    std::map<std::uint64_t, std::uint64_t>
        written_;  // written, not yet on stable storage: mark to ticket
    std::uint64_t next_ticket_ = 0;
    std::uint64_t last_mark_ = 0;
    std::size_t unfinished_taken_ = 0;
    ledger_clock::time_point last_rewrite_{};

    std::uint32_t version_ =
        0;  // of the file: one more for each update done and each edit taken in
    std::uint32_t list_version_ =
        0;  // the version list_ was made at: the start, or the last edit taken in
    std::vector<std::uint32_t> gone_;  // gone_[i]: the first version without list_ line i, or never
    line_list edit_taken_;             // lines of the edit list_ came from that workers had taken
                                       // (those kept in flight on top as their tickets too)
    std::vector<std::uint32_t>
        edit_gone_;  // edit_gone_[i]: the first version without edit_taken_ line i, or never
    std::deque<written_version>
        recent_;  // the last versions written, newest first, to tell appends
};
