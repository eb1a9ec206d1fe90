// Keeping the keyword file: the ledger's updates written to 词库.txt while
// other programs (an editor, a second machine, a spreadsheet) may write to it
// or hold it too. Nothing is done to a file that is being written, nothing the
// run did not write is cut or replaced, and what others wrote is taken in.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "environment.h"
#include "files/text_file.h"
#include "platform/file_system.h"
#include "run/keyword_ledger.h"

/// Where the unfinished keywords go when 词库.txt can't be written.
inline const std::string left_file_name = "词库（未完成）.txt";

/// Guarded by work_lock, all of it: keep() and the rest run under it.
class keyword_file {
   public:
    /// A file that changed waits this long unchanged before it is read: a save in progress is never
    /// taken in.
    static constexpr auto settle = std::chrono::milliseconds(1000);
    /// The file a rename replaced is watched this long for a write that still lands in it.
    static constexpr auto watch = std::chrono::milliseconds(2000);
    /// At the end of the run the replaced file is waited for no longer than this: a program the
    /// lease held back writes within moments of being let go.
    static constexpr auto closing_watch = std::chrono::milliseconds(300);
    /// Held open by another program this long, the file is changed with the check alone (Linux).
    static constexpr auto insist_after = std::chrono::seconds(5);

    explicit keyword_file(const environment& env);

    /// Brings the file in step with the ledger where that is safe now, takes in
    /// what others wrote, and says so on the console. Under work_lock. Fails
    /// when the file can't be read or written (not when it is merely in use).
    void keep(keyword_ledger& words, ledger_clock::time_point now, bool at_end);
    /// Whether the file holds what the ledger last asked for, with nothing of others' left to take
    /// in.
    bool in_step(ledger_clock::time_point now) const;
    /// Writes what is unfinished to left_file_name. Fails if it can't.
    void write_left(const keyword_ledger& words);
    /// The file that holds the unfinished keywords, and how many lines it holds.
    std::string holder() const { return left_written_ ? left_file_name : "词库.txt"; }
    std::size_t held_lines(const keyword_ledger& words) const {
        return left_written_ ? left_lines_ : words.file_lines();
    }

   private:
    bool settled(const std::optional<file_identity>& there, ledger_clock::time_point now);
    bool take_in(keyword_ledger& words, const std::optional<file_identity>& there);
    void watch_replaced(keyword_ledger& words, ledger_clock::time_point now);
    void apply(keyword_ledger& words, const file_update& update, ledger_clock::time_point now);

    const environment* env_ = nullptr;
    std::optional<file_identity> ours_;  // the file as the run last left it, or read it
    bool plain_ = false;                 // ours_ was written by the run, with its line ends
    bool update_pending_ = false;        // the last update could not be made yet
    bool edit_taken_in_ = false;         // an edit was taken in: the file must be written afresh
    // An outside change seen, waiting to stay the same for `settle`.
    std::optional<std::optional<file_identity>> seen_;
    ledger_clock::time_point seen_since_;
    // The file the last rename replaced, as it was then.
    std::optional<held_file> replaced_;
    std::optional<file_identity> replaced_was_, replaced_seen_;
    ledger_clock::time_point replaced_at_, replaced_since_;
    // Held by another program since then.
    std::optional<ledger_clock::time_point> in_use_since_;
    bool left_written_ = false;
    std::size_t left_lines_ = 0;
};
