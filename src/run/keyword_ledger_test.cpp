#include "run/keyword_ledger.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "platform/file_system.h"
#include "testing/temp_folder.h"

namespace {

// Drives a ledger through a script and keeps a file as the run would: each
// step is one word and its argument.
//   take K    takes the next keyword, which must be K
//   write K   the article (or failure line) of the first K taken and not yet written is written
//   flush     what was written is on stable storage
//   keep      the file gets the ledger's update
//   wait MS   time passes
//   edit T    the operator saves text T (| for a line end); the ledger adopts it
//   added N   the last edit added N lines
//   removed N the last edit removed N keywords no worker had taken
//   file T    the file must hold T (| for a line end)
//   left N    N keywords are unfinished
struct ledger_script {
    std::string list;
    std::vector<std::string> steps;
};

std::string lines(std::string text) {
    for (char& c : text)
        if (c == '|') c = '\n';
    return text;
}

// The file's text as the ledger's updates make it, with LF line ends.
std::string native_to_lf(const std::string& text) {
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && native_line_end == "\r\n")) lf += text[i];
    return lf;
}

void run_script(const ledger_script& script) {
    keyword_ledger ledger(split_lines(lines(script.list), "test"));
    std::string file = native_text(lines(script.list));  // as on disk, native line ends
    auto now = ledger_clock::time_point() + std::chrono::hours(1);
    std::map<std::string, std::deque<std::uint64_t>> unwritten;  // by keyword, in the order taken
    // Where each keyword taken from the present list was: taken from its end, so
    // one past the last untaken line. Keywords taken before an edit can only be on top.
    std::map<std::uint64_t, std::size_t> places;
    adopted_edit change;
    const auto apply = [&](const file_update& update) {
        // No keyword is listed twice: once on top, or once among the list's first lines.
        std::set<std::uint64_t> on_top;
        for (std::uint64_t ticket : update.top) {
            EXPECT_TRUE(on_top.insert(ticket).second) << "ticket " << ticket << " twice on top";
            if (places.count(ticket)) {
                EXPECT_GE(places.at(ticket), update.listed) << "ticket " << ticket << " twice";
            }
        }
        if (update.kind == file_update::cut) {
            ASSERT_LE(update.size, file.size());
            file.resize(update.size);
        } else if (update.kind == file_update::rewrite) {
            file = native_text(update.text);
        }
        ledger.done(update, now);
        // Whatever the update, the file reads back as the lines the ledger counts.
        std::string lf = native_to_lf(file);
        EXPECT_EQ(split_lines(lf, "test").size(), ledger.file_lines()) << lf;
    };
    for (const std::string& step : script.steps) {
        SCOPED_TRACE(script.list + ": " + step);
        const std::string word = step.substr(0, step.find(' '));
        const std::string argument =
            step.find(' ') == std::string::npos ? "" : lines(step.substr(step.find(' ') + 1));
        if (word == "take") {
            const std::size_t place = ledger.untaken() - 1;
            std::optional<taken_keyword> taken = ledger.take(now);
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->keyword, argument);
            unwritten[taken->keyword].push_back(taken->ticket);
            places[taken->ticket] = place;
        } else if (word == "write") {
            ASSERT_FALSE(unwritten[argument].empty());
            ledger.written(unwritten[argument].front());
            unwritten[argument].pop_front();
        } else if (word == "flush") {
            ledger.durable(ledger.write_mark());
        } else if (word == "keep") {
            apply(ledger.plan(now));
        } else if (word == "wait") {
            now += std::chrono::milliseconds(std::stoi(argument));
        } else if (word == "edit") {
            change = ledger.adopt(split_lines(argument, "test"));
            places.clear();
            apply(ledger.rewrite_all());
        } else if (word == "added") {
            EXPECT_EQ(change.added, std::stoul(argument));
        } else if (word == "removed") {
            EXPECT_EQ(change.removed, std::stoul(argument));
        } else if (word == "file") {
            EXPECT_EQ(native_to_lf(file), argument);
        } else if (word == "left") {
            EXPECT_EQ(ledger.unfinished(), std::stoul(argument));
        } else {
            FAIL() << "no such step";
        }
    }
}

TEST(KeywordLedger, FileHoldsEveryUnfinishedKeywordAfterEachStep) {
    const ledger_script scripts[] = {
        // One worker: from the end, each keyword leaves once it is on stable storage.
        {"a|b|c", {"take c", "keep",     "file a|b|c", "write c", "keep",  "file a|b|c", "flush",
                   "keep",   "file a|b", "take b",     "write b", "flush", "keep",       "file a",
                   "take a", "write a",  "flush",      "keep",    "file ", "left 0"}},
        // Out of order: a keyword still in flight keeps those finished after it.
        {"a|b|c|d",
         {"take d", "take c", "take b", "write b", "write c", "flush", "keep", "file a|b|c|d",
          "left 2", "write d", "flush", "keep", "file a", "left 1"}},
        // One in flight for long: a rewrite moves it to the top, the rest is cut again.
        {"a|b|c|d|e",
         {"take e",   "take d",     "write d",      "flush",  "keep",    "file a|b|c|d|e",
          "wait 600", "keep",       "file e|a|b|c", "take c", "write c", "flush",
          "keep",     "file e|a|b", "write e",      "flush",  "keep",    "file e|a|b",
          "wait 600", "keep",       "file a|b",     "left 2"}},
        // No rewrite while the one in flight is young.
        {"a|b|c", {"take c", "take b", "write b", "flush", "wait 400", "keep", "file a|b|c"}},
        // Empty keywords are keywords like any other.
        {"a||b", {"take b", "take ", "write ", "write b", "flush", "keep", "file a", "left 1"}},
        // A last empty keyword stays listed: through a cut, a rewrite and an adopted edit.
        {"a||bb", {"take bb", "write bb", "flush", "keep", "file a||", "left 2"}},
        {"||b",
         {"take b", "write b", "flush", "keep", "file ||", "take ", "write ", "flush", "keep",
          "file |", "left 1"}},
        {"a||b|c",
         {"take c", "take b", "write b", "flush", "wait 600", "keep", "file c|a||", "left 3"}},
        {"a|b",
         {"edit x||", "file x||", "left 2", "take ", "write ", "flush", "keep", "file x",
          "left 1"}},
        // Only keywords in flight hold others: a written one waits for the flush, not for a
        // rewrite.
        {"a|b|c",
         {"take c", "take b", "write b", "flush", "write c", "wait 600", "keep", "file a|b|c",
          "flush", "keep", "file a"}},
        // A keyword held long behind one the same update cuts away is still seen.
        {"a|b|c|d",
         {"take d", "take c", "take b", "write b", "write d", "flush", "wait 600", "keep",
          "file c|a"}},
        // A cut that leaves only the top part.
        {"a|b|c",
         {"take c", "take b", "write b", "flush", "wait 600", "keep", "file c|a", "take a",
          "write a", "flush", "keep", "file c", "left 1"}},
        // An edit adds a line at the top: kept and done; a keyword in flight stays listed.
        {"a|b|c|d",
         {"take d", "take c", "write c", "flush", "edit x|a|b|c|d", "file d|x|a|b", "left 4",
          "take b", "write d", "flush", "wait 600", "keep",
          "file x|a|b"}},  // b, in flight, holds nothing
        // An edit removes a keyword no worker has taken: it is not done.
        {"a|b|c",
         {"take c", "edit a|c", "removed 1", "added 0", "file c|a", "left 2", "take a", "write a",
          "write c", "flush", "wait 600", "keep", "file ", "left 0"}},
        // An edit drops a keyword in flight: it is not listed again.
        {"a|b", {"take b", "edit a", "file a", "write b", "flush", "keep", "file a", "left 1"}},
        // Repeated lines match one for one: a finished copy is dropped, an untaken one kept.
        {"a|a|b",
         {"take b", "take a", "write a", "flush", "edit a|a|b", "file b|a", "left 2", "take a"}},
        // A file emptied by the operator: nothing is left to take.
        {"a|b|c", {"take c", "edit ", "file ", "left 1", "write c", "flush", "keep", "left 0"}},
        // A save from a copy read at the start, plus a line: what finished since is not done again.
        {"a|b|c|d|e",
         {"take e", "write e", "flush", "keep", "take d", "write d", "flush", "keep", "file a|b|c",
          "edit a|b|c|d|e|new", "file a|b|c|new", "left 4"}},
        // The same copy saved again with one more line: merged against the first save.
        {"a|b|c",
         {"take c", "write c", "flush", "keep", "edit x|a|b|c", "file x|a|b", "take b", "write b",
          "flush", "keep", "file x|a", "edit x|y|a|b|c", "file x|y|a", "left 3"}},
        // An append to a file without a final line end is a new line, not part of the last one.
        {"a|b", {"take b", "write b", "flush", "keep", "file a", "edit ac", "file a|c", "left 2"}},
        {"a|b|c",
         {"take c", "write c", "flush", "keep", "file a|b", "edit a|b||", "file a|b||", "left 3"}},
        // An append that landed in the version before the last (the file a rename replaced).
        {"a|b|c",
         {"take c", "write c", "flush", "keep", "file a|b", "edit a|b|cx", "file a|b|x", "left 3"}},
        // An append to the file as first read, which ended with a line end.
        {"a|b|", {"edit a|b|c", "file a|b|c", "left 3"}},
    };
    for (const ledger_script& script : scripts) run_script(script);
}

TEST(KeywordLedger, RewriteListsEachKeywordOnce) {
    const ledger_script scripts[] = {
        // Held by a, the finished bb waits for the written 词库 above it to be cut
        // away; a goes to the top alone, the two below it in flight stay listed.
        {"词库||bb|词库|a|ü",
         {"take ü", "take a", "take 词库", "take bb", "take ", "write ü", "flush", "take 词库",
          "wait 600", "write bb", "flush", "write 词库", "keep", "file a|词库||bb|词库", "flush",
          "keep", "file a|词库||", "left 3"}},
        // d holds the finished c, with e written above it: both go to the top and
        // c leaves now; b, young, stays listed. e goes with the next rewrite.
        {"a|b|c|d|e",
         {"take e", "take d", "wait 600", "take c", "take b", "write c", "flush", "write e", "keep",
          "file d|e|a|b", "flush", "keep", "file d|e|a|b", "wait 600", "keep", "file d|a|b",
          "left 3"}},
    };
    for (const ledger_script& script : scripts) run_script(script);
}

// A run on the ledger's clock, as the run keeps the file: results reach stable
// storage at most every 0.5 s, the file is kept every 0.2 s. Replies take from
// `fastest` to `slowest`, and every `hang_every`th keyword takes 3 s. After each
// update the file holds every unfinished keyword once, and each finished one
// has left it within 1.5 s of being written.
TEST(KeywordLedger, FinishedKeywordsLeaveTheFileSoon) {
    using std::chrono::milliseconds;
    const struct {
        int workers, fastest_ms, slowest_ms, hang_every;
        std::uint64_t seed;
    } runs[] = {
        {3, 50, 850, 37, 2}, {6, 200, 600, 37, 3}, {6, 50, 1550, 0, 3}, {16, 90, 110, 400, 1}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.workers) + " workers, seed " + std::to_string(run.seed));
        std::string list;
        for (int i = 0; i < 600; ++i) list += std::to_string(i) + "\n";
        keyword_ledger ledger(split_lines(list, "test"));
        auto now = ledger_clock::time_point() + std::chrono::hours(1);
        std::uint64_t random = run.seed;
        struct worker {
            std::optional<std::uint64_t> ticket;
            ledger_clock::time_point until;
        };
        std::vector<worker> workers(std::size_t(run.workers));
        std::map<std::uint64_t, std::size_t> places;
        std::set<std::uint64_t> unfinished;
        std::vector<std::uint64_t> unflushed;
        std::map<std::uint64_t, ledger_clock::time_point>
            written_at;  // finished ones from when written, till they leave
        auto flushed_at = now;
        int taken = 0;
        for (int tick = 0; tick < 100'000 && (ledger.unfinished() > 0 || !written_at.empty());
             ++tick, now += milliseconds(10)) {
            for (worker& w : workers) {
                if (w.ticket && now >= w.until) {
                    ledger.written(*w.ticket);
                    written_at[*w.ticket] = now;
                    unflushed.push_back(*w.ticket);
                    w.ticket.reset();
                }
                if (w.ticket || ledger.untaken() == 0) continue;
                const std::size_t place = ledger.untaken() - 1;
                const std::optional<taken_keyword> next = ledger.take(now);
                places[next->ticket] = place;
                unfinished.insert(next->ticket);
                random = random * 6364136223846793005u + 1442695040888963407u;
                int reply_ms =
                    run.fastest_ms +
                    int((random >> 33) % std::uint64_t(run.slowest_ms - run.fastest_ms + 1));
                if (run.hang_every && ++taken % run.hang_every == 0) reply_ms = 3000;
                w = {next->ticket, now + milliseconds(reply_ms)};
            }
            if (tick % 20 != 0) continue;
            if (!unflushed.empty() && now - flushed_at >= milliseconds(500)) {
                ledger.durable(ledger.write_mark());
                for (std::uint64_t ticket : unflushed) unfinished.erase(ticket);
                unflushed.clear();
                flushed_at = now;
            }
            const file_update update = ledger.plan(now);
            ledger.done(update, now);
            if (update.kind == file_update::none) continue;
            const std::set<std::uint64_t> top(update.top.begin(), update.top.end());
            ASSERT_EQ(top.size(), update.top.size());
            const auto in_file = [&](std::uint64_t ticket) {
                if (!top.count(ticket)) return places.at(ticket) < update.listed;
                EXPECT_GE(places.at(ticket), update.listed) << "ticket " << ticket << " twice";
                return true;
            };
            for (std::uint64_t ticket : unfinished)
                ASSERT_TRUE(in_file(ticket)) << "ticket " << ticket << " lost";
            for (auto at = written_at.begin(); at != written_at.end();) {
                if (unfinished.count(at->first) || in_file(at->first)) {
                    ++at;
                    continue;
                }
                EXPECT_LE(now - at->second, milliseconds(1500)) << "ticket " << at->first;
                at = written_at.erase(at);
            }
        }
        EXPECT_EQ(ledger.file_lines(), 0u);
    }
}

TEST(KeywordLedger, EditIsMergedAgainstWhatItsVersionHeld) {
    const ledger_script scripts[] = {
        // One more copy of a keyword in flight is one line more, after an earlier edit as without
        // one.
        {"a|b", {"take b", "edit b|a|b", "added 1", "file b|a|b", "left 3"}},
        {"a|b",
         {"take b", "edit a|b", "file b|a", "edit b|a|b", "added 1", "file b|a|b", "left 3"}},
        // A keyword an edit kept in flight, finished and rewritten out since: a
        // copy saved from before does not bring it back,
        {"p|f|x",
         {"take x", "edit p|f|x", "file x|p|f", "take f", "write f", "flush", "keep", "file x|p",
          "take p", "write p", "write x", "flush", "wait 600", "keep", "file ", "edit x|p|z",
          "added 1", "file z", "left 1"}},
        // nor does the edit's own text saved again.
        {"p|f|x",
         {"take x", "edit p|f|x", "write x", "flush", "wait 600", "keep", "file p|f",
          "edit p|f|x|z", "added 1", "file p|f|z", "left 3"}},
    };
    for (const ledger_script& script : scripts) run_script(script);
}

TEST(KeywordLedger, KnowsAFileInItsOwnForm) {
    const auto native = [](const std::string& text) { return native_text(lines(text)); };
    const struct {
        const char* list;
        std::string bytes;
        bool own;
    } cases[] = {
        {"a|b", native("a|b"), true},
        {"a|b", native("a|b|"), true},
        {"a|b", native("a|b||"), false},
        {"a|b", "a\rb", false},
        {"a|b", native("a|bc"), false},
        {"a||", native("a||"), true},
        {"a||", native("a|"), false},
        {"a||", native("a|||"), false},
        {"", "", true},
        {"", native("|"), false},
    };
    for (const auto& c : cases) {
        const keyword_ledger ledger(split_lines(lines(c.list), "test"));
        EXPECT_EQ(ledger.written_as(c.bytes), c.own) << c.list << " as " << c.bytes;
    }
}

TEST(KeywordLedger, EditCountsWhatItAddedAndRemoved) {
    keyword_ledger ledger(split_lines("a\nb\nc\nd", "test"));
    ledger.take(ledger_clock::now());  // d, in flight
    const adopted_edit change = ledger.adopt(split_lines("new\na\nd\nnewer", "test"));
    EXPECT_EQ(change.added, 2u);
    EXPECT_EQ(change.removed, 2u);  // b and c
    EXPECT_EQ(ledger.rewrite_all().text, "d\nnew\na\nnewer");
}

}  // namespace
