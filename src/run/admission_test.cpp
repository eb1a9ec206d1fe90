#include "run/admission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace {

// Drives admission through a script, one step a line:
//   take K          a keyword may be taken now: K, held back before or the list's next (*: any)
//   probe K         only the probe of an outage may be taken now: it is K
//   last K          the list is empty: K, held back before, may be taken now
//   sent K          K was taken meanwhile by a worker not in the script (the pace is not asked)
//   end K ANSWER [=> WHAT...]
//                   K's try ended: ok (an article), fail:F (failed, fault F, status 404), none (no
//                   reply), a status (429, 502, 503, ...), with ;ra=S for a Retry-After of S
//                   seconds. WHAT is everything the verdict must say: held, given_up, paused, back,
//                   slow, pause, capped, halt=N; nothing after => means a plain record
//   permit P [S]    next() says P now with more in the list: take, give_up, none, or wait (S
//                   seconds from now); "permit-last" asks it with the list empty
//   pass S          S seconds pass (a decimal)
//   row N           N keywords in a row got no reply or a gateway's
//   pace P          the pace is P requests a second (to within 1), or "pace none"
struct admission_script {
    std::size_t workers;
    std::vector<std::string> steps;
};

answer answer_of(const std::string& text) {
    answer met;
    std::string what = text;
    if (const std::size_t ra = text.find(";ra="); ra != std::string::npos) {
        met.retry_after = std::chrono::seconds(std::stol(text.substr(ra + 4)));
        what = text.substr(0, ra);
    }
    if (what == "ok") {
        met.status = 200;
    } else if (what.starts_with("fail:")) {
        met.what = answer::refused;
        met.status = 404;
        met.fault = what.substr(5);
    } else if (what == "none") {
        met.what = answer::no_reply;
        met.fault = "no reply";
    } else {
        met.what = answer::not_now;
        met.status = std::stol(what);
        met.fault = "status " + what;
    }
    return met;
}

std::string said_of(const verdict& said) {
    std::string text;
    if (said.what == verdict::held_back) text += "held ";
    if (said.what == verdict::given_up) text += "given_up ";
    if (said.outage_began) text += "paused ";
    if (said.service_back) text += "back ";
    if (said.slowing_down) text += "slow ";
    if (said.pause_until) text += "pause ";
    if (said.retry_after_capped) text += "capped ";
    if (said.halt) text += "halt=" + std::to_string(*said.halt) + " ";
    return text;
}

ledger_clock::duration seconds(double s) {
    return std::chrono::duration_cast<ledger_clock::duration>(std::chrono::duration<double>(s));
}

void run_script(const admission_script& script) {
    admission rules(admission_rules(), script.workers);
    auto now = ledger_clock::time_point() + std::chrono::hours(1);
    std::map<std::string, job> held;
    std::uint64_t next_ticket = 0;
    const char* kinds[] = {"take", "wait", "give_up", "none"};
    for (const std::string& step : script.steps) {
        SCOPED_TRACE(step);
        std::istringstream words(step);
        std::string verb, arg, what;
        words >> verb >> arg;
        if (verb == "take" || verb == "probe" || verb == "last") {
            permit given = rules.next(now, verb != "last");
            ASSERT_EQ(kinds[given.what], std::string("take"));
            EXPECT_EQ(given.probe, verb == "probe");
            job taken = given.again ? *given.again : job{{next_ticket++, arg}};
            if (arg != "*") {
                EXPECT_EQ(taken.taken.keyword, arg);  // *: whichever comes
            }
            taken.probe = given.probe;
            held[arg] = taken;
        } else if (verb == "sent") {
            held[arg] = job{{next_ticket++, arg}};
        } else if (verb == "end") {
            words >> what;
            std::string expected, word;
            words >> word;  // "=>"
            while (words >> word) expected += word + " ";
            ASSERT_TRUE(held.count(arg));
            EXPECT_EQ(said_of(rules.finished(held[arg], answer_of(what), now)), expected);
        } else if (verb == "permit" || verb == "permit-last") {
            const permit given = rules.next(now, verb == "permit");
            EXPECT_EQ(kinds[given.what], arg);
            if (given.what == permit::wait) {
                double s = 0;
                words >> s;
                EXPECT_NEAR(std::chrono::duration<double>(given.until - now).count(), s, 0.001);
            }
        } else if (verb == "pass") {
            now += seconds(std::stod(arg));
        } else if (verb == "row") {
            EXPECT_EQ(rules.unanswered_row(), std::stoul(arg));
        } else if (verb == "pace") {
            const std::optional<double> pace = rules.pace(now);
            if (arg == "none") {
                EXPECT_FALSE(pace);
            } else {
                ASSERT_TRUE(pace);
                EXPECT_NEAR(*pace, std::stod(arg), 1.0);
            }
        } else {
            FAIL() << "unknown step";
        }
    }
}

// Steps for `count` keywords taken and ended one after another, `gap` seconds
// apart: each held back when it met "not now" or no reply, and the last saying `last_said` too.
std::vector<std::string> each(const std::string& stem, int count, const std::string& how,
                              double gap = 0, const std::string& last_said = "") {
    const bool held = how == "none" || std::isdigit(static_cast<unsigned char>(how[0]));
    std::vector<std::string> steps;
    for (int i = 0; i < count; ++i) {
        const std::string keyword = stem + std::to_string(i);
        steps.push_back("take " + keyword);
        if (gap > 0) steps.push_back("pass " + std::to_string(gap));
        steps.push_back("end " + keyword + " " + how + " =>" + (held ? " held" : "") +
                        (i == count - 1 && !last_said.empty() ? " " + last_said : ""));
    }
    return steps;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Admission, NotNowHoldsAKeywordBackAndFailsItAfterFiveTakes) {
    for (const std::string how : {"502", "503", "504", "408", "none"}) {
        SCOPED_TRACE(how);
        run_script({1,
                    {
                        "take a", "end a " + how + " => held",
                        "permit-last wait 1",  // taken again after 1 s, 2, 4, 8: a short list ends
                                               // in about 15 s
                        "pass 1", "last a", "end a " + how + " => held", "permit-last wait 2",
                        "pass 2", "last a", "end a " + how + " => held", "pass 4", "last a",
                        "end a " + how + " => held", "pass 8", "last a",
                        "end a " + how + " => given_up", "permit-last none",
                        "row 1",  // one keyword, however often taken
                    }});
    }
    // A new keyword goes first while the one held back waits its turn.
    run_script({1,
                {"take a", "end a 502 => held", "take b", "end b ok =>", "pass 1", "take a",
                 "end a ok =>"}});
}

TEST(Admission, ARowOfKeywordsWithoutARealReplyIsAnOutageWhoseProbesBackOff) {
    // Ten in a row, whether no reply or a gateway's, make an outage (twice three workers is less).
    run_script(
        {3,
         each("k", 5, "none") + each("g", 4, "502") +
             std::vector<std::string>{
                 "take a",
                 "take b",
                 "end a 504 => held paused",
                 "row 10",
                 "permit wait 1",
                 "end b none => held",  // met the outage too: held, and its take does not count
                 "pass 1",
                 "probe k0",          // the first held back comes first
                 "permit wait 1799",  // one probe at a time: the others wait for it, or the give-up
                 "end k0 502 => held",  // unanswered: the next probe twice as late
                 "permit wait 2",
                 "pass 2",
                 "probe k1",
                 "end k1 none => held",
                 "permit wait 4",
                 "pass 4",
                 "probe k2",
                 "end k2 none => held",
                 "pass 8",
                 "probe k3",
                 "end k3 none => held",
                 "pass 16",
                 "probe k4",
                 "end k4 none => held",
                 "pass 30",
                 "probe g0",
                 "end g0 none => held",  // never more than 30 s apart
                 "permit wait 30",
                 "pass 30",
                 "probe g1",
                 "end g1 ok => back",
                 "row 0",
                 "permit take",
             }});
}

TEST(Admission, AnOutageWithoutAReplyGivesUpAfterHalfAnHour) {
    std::vector<std::string> steps =
        each("k", 9, "none") + std::vector<std::string>{"take z", "end z none => held paused"};
    double waited = 0;
    for (double delay = 1; waited + delay < 1800; delay = std::min(delay * 2, 30.0)) {
        waited += delay;
        steps.insert(steps.end(),
                     {"pass " + std::to_string(delay), "probe *", "end * none => held"});
    }
    steps.insert(steps.end(), {"pass " + std::to_string(1800 - waited), "permit give_up"});
    run_script({2, steps});
}

// Replies to requests sent by the workers meanwhile, `gap` seconds apart.
std::vector<std::string> replies(const std::string& stem, int count, const std::string& how,
                                 double gap) {
    std::vector<std::string> steps;
    for (int i = 0; i < count; ++i) {
        const std::string keyword = stem + std::to_string(i);
        steps.insert(steps.end(), {"sent " + keyword, "pass " + std::to_string(gap),
                                   "end " + keyword + " " + how + " =>"});
    }
    return steps;
}

TEST(Admission, ThrottlingFindsTheServicesRateAndPacesEveryWorkerAtIt) {
    run_script({8, each("k", 10, "ok") +
                       std::vector<std::string>{
                           "pace none",
                           // The first ten came at once: a limit's burst, no rate. The pace starts
                           // from a guess (a request a second for each worker here) and doubles
                           // every tenth of a second.
                           "take a",
                           "end a 429 => held slow",
                           "pace 8",
                           "pass 0.1",
                           "pace 16",
                       } +
                       replies("r", 50, "ok", 0.01) +
                       std::vector<std::string>{
                           // Turned away again: what the service accepted over the last quarter
                           // second is its rate.
                           "sent b",
                           "end b 429 => held",
                           "pace 98.8",  // 26 in a quarter second, less 5% to drain its queue
                           "take c",
                           "permit wait 0.0101",  // one slot each 1/98.8 s, for all workers
                           "pass 0.011",
                           "take d",
                           "permit wait 0.0101",
                           "sent e",
                           "end e 503 => held",  // others succeed: throttling too; too soon after
                                                 // the cut for another
                           "pace 98.8",
                           "pass 2",
                           "pace 122.9",  // grown back, faster the longer no throttle comes
                           "pass 2",
                           "pace 294.1",
                       } +
                       replies("s", 3, "ok", 0.01) +
                       std::vector<std::string>{
                           // Cut to what was accepted lately: too few to tell a rate, so that few
                           // over two seconds.
                           "sent f",
                           "end f 429 => held",
                           "pace 1.4",
                       }});
    // Turned away while finding the rate, before it could be measured: half as fast.
    run_script({8,
                {"take a", "end a 429 => held slow", "pace 8", "pass 0.06", "sent b",
                 "end b 429 => held", "pace 6.1", "pass 0.01", "sent c", "end c 429 => held",
                 "pace 6.2"}});  // halved at most every 50 ms
}

TEST(Admission, TakesWhileThrottlingAreRecognisedDoNotCount) {
    std::vector<std::string> steps =
        each("k", 20, "ok", 0.05) + std::vector<std::string>{"take a", "end a 429 => held slow"};
    for (int delay = 1; delay <= 16; delay *= 2)  // past the pace's slot too
        steps.insert(steps.end(),
                     {"pass " + std::to_string(delay + 2), "take a", "end a 429 => held"});
    run_script({1, steps});  // six 429s and the keyword still held, not failed
}

TEST(Admission, RetryAfterHoldsEveryRequestBackUntilTheTimeItNames) {
    run_script({4,
                {
                    "take a",
                    "end a 503;ra=20 => held",  // nothing succeeded: unavailable, not throttling
                    "permit wait 20",
                    "pass 19",
                    "permit wait 1",
                    "pass 1",
                    "take *",
                    "end * 429;ra=45 => held slow pause",  // a long one is said, with its end
                    "permit wait 45",
                    "pass 45",
                    "take *",
                    "end * 503;ra=86400 => held pause capped",  // a day is cut to ten minutes
                    "permit wait 600",
                }});
}

TEST(Admission, KeywordsThatAllFailTheSameWayHaltTheRun) {
    // The first 20 to finish (twice four workers is less) all failed the same way.
    run_script({4, each("k", 20, "fail:404", 0, "halt=20")});
    // Not when they failed in different ways, or one succeeded.
    run_script(
        {4, each("k", 10, "fail:404") + each("j", 10, "fail:401") + each("m", 30, "fail:404")});
    run_script({4, each("k", 10, "fail:404") + each("j", 1, "ok") + each("m", 49, "fail:404")});
    // After successes, a row of 50 (four times four workers is less); a different fault starts the
    // row again.
    run_script({4, each("o", 5, "ok") + each("k", 30, "fail:404") + each("j", 1, "fail:401") +
                       each("m", 49, "fail:404") + each("n", 1, "fail:404", 0, "halt=50")});
}

}  // namespace
