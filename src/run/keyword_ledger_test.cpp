#include "run/keyword_ledger.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/file_system.h"
#include "testing/temp_folder.h"

namespace {

// Drives a ledger through a script and keeps a file as the run would: each
// step is one word and its argument.
//   take K    takes the next keyword, which must be K
//   write K   K's article (or failure line) is written
//   flush     what was written is on stable storage
//   keep      the file gets the ledger's update
//   wait MS   time passes
//   edit T    the operator saves text T (| for a line end); the ledger adopts it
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
    std::map<std::string, std::uint64_t> tickets;
    const auto apply = [&](const file_update& update) {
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
        const std::string argument = step.find(' ') == std::string::npos ? "" : lines(step.substr(step.find(' ') + 1));
        if (word == "take") {
            std::optional<taken_keyword> taken = ledger.take(now);
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->keyword, argument);
            tickets[taken->keyword] = taken->ticket;
        } else if (word == "write") {
            ledger.written(tickets.at(argument));
        } else if (word == "flush") {
            ledger.durable(ledger.write_mark());
        } else if (word == "keep") {
            apply(ledger.plan(now));
        } else if (word == "wait") {
            now += std::chrono::milliseconds(std::stoi(argument));
        } else if (word == "edit") {
            ledger.adopt(split_lines(argument, "test"));
            apply(ledger.rewrite_all());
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
        {"a|b|c", {"take c", "keep", "file a|b|c", "write c", "keep", "file a|b|c", "flush", "keep", "file a|b",
                   "take b", "write b", "flush", "keep", "file a", "take a", "write a", "flush", "keep", "file ",
                   "left 0"}},
        // Out of order: a keyword still in flight keeps those finished after it.
        {"a|b|c|d", {"take d", "take c", "take b", "write b", "write c", "flush", "keep", "file a|b|c|d", "left 2",
                     "write d", "flush", "keep", "file a", "left 1"}},
        // One in flight for long: a rewrite moves it to the top, the rest is cut again.
        {"a|b|c|d|e", {"take e", "take d", "write d", "flush", "keep", "file a|b|c|d|e", "wait 600", "keep",
                       "file e|a|b|c", "take c", "write c", "flush", "keep", "file e|a|b", "write e", "flush",
                       "keep", "file e|a|b", "wait 600", "keep", "file a|b", "left 2"}},
        // No rewrite while the one in flight is young.
        {"a|b|c", {"take c", "take b", "write b", "flush", "wait 400", "keep", "file a|b|c"}},
        // Empty keywords are keywords like any other.
        {"a||b", {"take b", "take ", "write ", "write b", "flush", "keep", "file a", "left 1"}},
        // A last empty keyword stays listed: through a cut, a rewrite and an adopted edit.
        {"a||bb", {"take bb", "write bb", "flush", "keep", "file a||", "left 2"}},
        {"||b", {"take b", "write b", "flush", "keep", "file ||", "take ", "write ", "flush", "keep", "file |",
                 "left 1"}},
        {"a||b|c", {"take c", "take b", "write b", "flush", "wait 600", "keep", "file c|a||", "left 3"}},
        {"a|b", {"edit x||", "file x||", "left 2", "take ", "write ", "flush", "keep", "file x", "left 1"}},
        // Only keywords in flight hold others: a written one waits for the flush, not for a rewrite.
        {"a|b|c", {"take c", "take b", "write b", "flush", "write c", "wait 600", "keep", "file a|b|c", "flush",
                   "keep", "file a"}},
        // A keyword held long behind one the same update cuts away is still seen.
        {"a|b|c|d", {"take d", "take c", "take b", "write b", "write d", "flush", "wait 600", "keep", "file c|a"}},
        // A cut that leaves only the top part.
        {"a|b|c", {"take c", "take b", "write b", "flush", "wait 600", "keep", "file c|a", "take a", "write a",
                   "flush", "keep", "file c", "left 1"}},
        // An edit adds a line at the top: kept and done; a keyword in flight stays listed.
        {"a|b|c|d", {"take d", "take c", "write c", "flush", "edit x|a|b|c|d", "file d|x|a|b", "left 4",
                     "take b", "write d", "flush", "wait 600", "keep", "file b|x|a"}},  // b is in flight by then
        // An edit removes a keyword no worker has taken: it is not done.
        {"a|b|c", {"take c", "edit a|c", "file c|a", "left 2", "take a", "write a", "write c", "flush", "wait 600",
                   "keep", "file ", "left 0"}},
        // An edit drops a keyword in flight: it is not listed again.
        {"a|b", {"take b", "edit a", "file a", "write b", "flush", "keep", "file a", "left 1"}},
        // Repeated lines match one for one: a finished copy is dropped, an untaken one kept.
        {"a|a|b", {"take b", "take a", "write a", "flush", "edit a|a|b", "file b|a", "left 2", "take a"}},
        // A file emptied by the operator: nothing is left to take.
        {"a|b|c", {"take c", "edit ", "file ", "left 1", "write c", "flush", "keep", "left 0"}},
        // A save from a copy read at the start, plus a line: what finished since is not done again.
        {"a|b|c|d|e", {"take e", "write e", "flush", "keep", "take d", "write d", "flush", "keep", "file a|b|c",
                       "edit a|b|c|d|e|new", "file a|b|c|new", "left 4"}},
        // The same copy saved again with one more line: merged against the first save.
        {"a|b|c", {"take c", "write c", "flush", "keep", "edit x|a|b|c", "file x|a|b", "take b", "write b", "flush",
                   "keep", "file x|a", "edit x|y|a|b|c", "file x|y|a", "left 3"}},
        // An append to a file without a final line end is a new line, not part of the last one.
        {"a|b", {"take b", "write b", "flush", "keep", "file a", "edit ac", "file a|c", "left 2"}},
        {"a|b|c", {"take c", "write c", "flush", "keep", "file a|b", "edit a|b||", "file a|b||", "left 3"}},
        // An append that landed in the version before the last (the file a rename replaced).
        {"a|b|c", {"take c", "write c", "flush", "keep", "file a|b", "edit a|b|cx", "file a|b|x", "left 3"}},
        // An append to the file as first read, which ended with a line end.
        {"a|b|", {"edit a|b|c", "file a|b|c", "left 3"}},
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
        {"a|b", native("a|b"), true},  {"a|b", native("a|b|"), true},   {"a|b", native("a|b||"), false},
        {"a|b", "a\rb", false},        {"a|b", native("a|bc"), false},  {"a||", native("a||"), true},
        {"a||", native("a|"), false},  {"a||", native("a|||"), false}, {"", "", true},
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
