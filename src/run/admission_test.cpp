#include "run/admission.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// Drives admission through a script, one step a line:
//   take K            a keyword may be taken now (or a held-back one retaken): it is K
//   probe K           only a probe may be taken now: it is K
//   end K how [what]  K's try ended: reply, none (no reply), settings (failed before any
//                     request); `what` lists what must come of it: held, paused, back
//   permit P [S]      admission says P now: take, probe, give_up, or wait (until S seconds from now)
//   pass S            S seconds pass
//   row N             N keywords in a row got no reply
struct admission_script {
    std::size_t workers;
    outage_rules rules;
    std::vector<std::string> steps;
};

void run_script(const admission_script& script) {
    admission rules(script.rules, script.workers);
    auto now = ledger_clock::time_point() + std::chrono::hours(1);
    std::map<std::string, std::pair<taken_keyword, bool>> held;
    std::uint64_t next_ticket = 0;
    const auto permit_name = [](permit::kind kind) {
        const char* names[] = {"take", "probe", "wait", "give_up"};
        return std::string(names[kind]);
    };
    for (const std::string& step : script.steps) {
        SCOPED_TRACE(step);
        std::istringstream words(step);
        std::string verb, arg, how, what;
        words >> verb >> arg;
        if (verb == "take" || verb == "probe") {
            const permit given = rules.may_take(now);
            ASSERT_EQ(permit_name(given.what), verb);
            std::optional<taken_keyword> keyword = rules.retake();
            if (!keyword) keyword = taken_keyword{next_ticket++, arg};
            EXPECT_EQ(keyword->keyword, arg);
            rules.taking(given);
            held[arg] = {*keyword, verb == "probe"};
        } else if (verb == "end") {
            words >> how;
            const auto& [keyword, probe] = held.at(arg);
            const admitted came = rules.finished(keyword, probe, {how == "reply", how == "none"}, now);
            std::string said;
            while (words >> what) said += what + " ";
            EXPECT_EQ(std::string(came.held_back ? "held " : "") + (came.outage_began ? "paused " : "") +
                          (came.service_back ? "back " : ""),
                      said);
            held.erase(arg);
        } else if (verb == "permit") {
            const permit given = rules.may_take(now);
            EXPECT_EQ(permit_name(given.what), arg);
            if (given.what == permit::wait) {
                long seconds = 0;
                words >> seconds;
                EXPECT_EQ(given.until - now, std::chrono::seconds(seconds));
            }
        } else if (verb == "pass") {
            now += std::chrono::seconds(std::stol(arg));
        } else if (verb == "row") {
            EXPECT_EQ(rules.unanswered_row(), std::stoul(arg));
        } else {
            FAIL() << "unknown step";
        }
    }
}

const outage_rules today;  // a probe every 30 s, give up after 30 minutes

TEST(Admission, ARowWithoutRepliesPausesTheRunUntilAProbeIsAnswered) {
    std::vector<std::string> steps;
    // Ten in a row make an outage (twice three workers is less); the nine before it are no matter here.
    for (int i = 0; i < 9; ++i) {
        steps.push_back("take k" + std::to_string(i));
        steps.push_back("end k" + std::to_string(i) + " none");
    }
    steps.insert(steps.end(), {
        "take a", "take b",
        "end a none held paused",
        "row 10",
        "permit wait 30",
        "end b none held",       // met the outage too: stays in flight, taken again first
        "pass 29", "permit wait 1",
        "pass 1",
        "probe a",               // the first held back comes first
        "permit wait 1770",      // one probe at a time: the others wait for it, or the give-up
        "end a none held",       // unanswered: the next probe is 30 s later
        "permit wait 30",
        "pass 30",
        "probe b",
        "end b reply back",
        "row 0",
        "take a",                // the other held-back one, now as an ordinary keyword
        "take c",
    });
    run_script({3, today, steps});
}

TEST(Admission, TheRowIsTwiceTheWorkersAndCountsOnlyKeywordsInARow) {
    std::vector<std::string> steps;
    for (int i = 0; i < 19; ++i) {
        steps.push_back("take k" + std::to_string(i));
        steps.push_back("end k" + std::to_string(i) + (i == 5 ? " reply" : " none"));
    }
    // A reply at k5 started the row again: 13 in a row, short of 20 for ten workers.
    steps.insert(steps.end(), {"row 13", "permit take"});
    run_script({10, today, steps});
}

TEST(Admission, SettingsAtFaultCountInTheRowButNeverPause) {
    std::vector<std::string> steps;
    for (int i = 0; i < 30; ++i) {
        steps.push_back("take k" + std::to_string(i));
        steps.push_back("end k" + std::to_string(i) + " settings");
    }
    steps.insert(steps.end(), {"row 30", "permit take"});
    run_script({1, today, steps});
}

TEST(Admission, AnOutageWithoutAReplyGivesUpAtItsEnd) {
    std::vector<std::string> steps;
    for (int i = 0; i < 10; ++i) steps.push_back("take k" + std::to_string(i));
    for (int i = 0; i < 9; ++i) steps.push_back("end k" + std::to_string(i) + " none");
    steps.insert(steps.end(), {"end k9 none held paused"});
    for (int minute = 0; minute < 59; ++minute) steps.insert(steps.end(), {"pass 30", "probe k9", "end k9 none held"});
    steps.insert(steps.end(), {"permit wait 30", "pass 29", "permit wait 1", "pass 1", "permit give_up"});
    run_script({2, today, steps});
}

TEST(Admission, ALateReplyOfAKeywordInFlightEndsTheOutageToo) {
    std::vector<std::string> steps;
    for (int i = 0; i < 11; ++i) steps.push_back("take k" + std::to_string(i));
    for (int i = 0; i < 9; ++i) steps.push_back("end k" + std::to_string(i) + " none");
    steps.insert(steps.end(), {"end k9 none held paused", "pass 5", "end k10 reply back", "take k9", "take k11"});
    run_script({4, today, steps});
}

}  // namespace
