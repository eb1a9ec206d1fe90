#include "run/admission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace {

// Drives admission through a script, one step a line:
//   take K          a keyword may be taken now: K, held back before or the list's next (*: any)
//   probe K         only the probe of an outage may be taken now: it is K
//   last K          the list is empty: K, held back before, may be taken now
//   sent K          K was taken meanwhile by a worker not in the script (the pace is not asked)
//   end K ANSWER [=> WHAT...]
//                   K's try ended: ok (an article), fail:S (failed with status S), none (no
//                   reply), a status (429, 502, 503, ...), with ;ra=S for a Retry-After of S
//                   seconds. WHAT is everything the verdict must say: held, given_up, paused, back,
//                   slow, pause, capped, halt=N; nothing after => means a plain record
//   permit P [S]    next() says P now with more in the list: take, give_up, none, or wait (S
//                   seconds from now, or LOW..HIGH); "permit-last" asks it with the list empty
//   pass S          S seconds pass (a decimal)
//   row N           N keywords in a row got no reply or a gateway's
//   pace LOW..HIGH  the title's pace is so many requests a second, or "pace none"
//   grown LOW..HIGH it grew so many times over since the last pace or grown step
struct admission_script {
    std::size_t workers;
    std::vector<std::string> steps;
};

try_met answer_of(const std::string& text) {
    try_met met;
    std::string what = text;
    if (const std::size_t ra = text.find(";ra="); ra != std::string::npos) {
        met.retry_after = std::chrono::seconds(std::stol(text.substr(ra + 4)));
        what = text.substr(0, ra);
    }
    if (what == "ok") {
        met.status = 200;
    } else if (what.starts_with("fail:")) {
        met.kind = try_kind::not_article;
        met.status = std::stol(what.substr(5));
    } else if (what == "none") {
        met.kind = try_kind::no_reply;
    } else {
        met.kind = try_kind::not_article;
        met.status = std::stol(what);
    }
    return met;
}

// The verdict's fate, then its events, in the order said.
std::string said_of(const verdict& given) {
    std::string text;
    if (given.what == verdict::held_back) text += "held ";
    if (given.what == verdict::given_up) text += "given_up ";
    for (const run_event& said : given.said) {
        if (std::holds_alternative<event::outage_began>(said)) text += "paused ";
        if (std::holds_alternative<event::service_back>(said)) text += "back ";
        if (std::holds_alternative<event::slowing_down>(said)) text += "slow ";
        if (const auto* pause = std::get_if<event::pausing>(&said))
            text += pause->capped ? "pause capped " : "pause ";
        if (const auto* halted = std::get_if<event::halted>(&said))
            text += "halt=" + std::to_string(halted->count) + " ";
    }
    return text;
}

ledger_clock::duration seconds(double s) {
    return std::chrono::duration_cast<ledger_clock::duration>(std::chrono::duration<double>(s));
}

void run_script(const admission_script& script) {
    // Each wait shows the pace exactly: the credit a late worker gets is the pace's own test.
    admission_options options;
    options.pace.credit = {};
    admission rules(options, script.workers);
    auto now = ledger_clock::time_point() + std::chrono::hours(1);
    std::map<std::string, job> held;
    std::uint64_t next_ticket = 0;
    double last_pace = 0;
    const char* kinds[] = {"take", "wait", "give_up", "none"};
    for (const std::string& step : script.steps) {
        SCOPED_TRACE(step);
        std::istringstream words(step);
        std::string verb, arg, what;
        words >> verb >> arg;
        if (verb == "take" || verb == "probe" || verb == "last") {
            std::vector<run_event> said;
            permit given = rules.next(now, verb != "last", said);
            ASSERT_EQ(kinds[given.what], std::string("take"));
            EXPECT_EQ(given.probe, verb == "probe");
            job taken{given.again ? *given.again : taken_keyword{next_ticket++, arg}};
            if (arg != "*") {
                EXPECT_EQ(taken.taken.keyword, arg);  // *: whichever comes
            }
            taken.probe = given.probe;
            taken.sent = given.sent;
            held[arg] = taken;
        } else if (verb == "sent") {
            // Sent after every take the script made.
            held[arg] = job{{next_ticket++, arg}, false, std::numeric_limits<std::uint64_t>::max()};
        } else if (verb == "end") {
            words >> what;
            std::string expected, word;
            words >> word;  // "=>"
            while (words >> word) expected += word + " ";
            ASSERT_TRUE(held.count(arg));
            EXPECT_EQ(said_of(rules.finished(held[arg], answer_of(what), now)), expected);
        } else if (verb == "permit" || verb == "permit-last") {
            std::vector<run_event> said;
            const permit given = rules.next(now, verb == "permit", said);
            EXPECT_EQ(kinds[given.what], arg);
            // A give-up says why; nothing else a permit gives does.
            EXPECT_EQ(said.size(), given.what == permit::give_up ? 1u : 0u);
            if (given.what == permit::wait) {
                std::string span;
                words >> span;
                const double waits = std::chrono::duration<double>(given.until - now).count();
                if (const std::size_t dots = span.find(".."); dots != std::string::npos) {
                    EXPECT_GE(waits, std::stod(span.substr(0, dots)));
                    EXPECT_LE(waits, std::stod(span.substr(dots + 2)));
                } else {
                    EXPECT_NEAR(waits, std::stod(span), 0.001);
                }
            }
        } else if (verb == "pass") {
            now += seconds(std::stod(arg));
        } else if (verb == "row") {
            EXPECT_EQ(rules.view(now).unanswered_row, std::stoul(arg));
        } else if (verb == "pace" || verb == "grown") {
            const double pace = rules.view(now).pace;
            if (arg == "none") {
                EXPECT_EQ(pace, 0);
            } else {  // LOW..HIGH, of the pace or of its growth since the last step that read it
                const double value = verb == "pace" ? pace : pace / last_pace;
                const std::size_t dots = arg.find("..");
                EXPECT_GE(value, std::stod(arg.substr(0, dots)));
                EXPECT_LE(value, std::stod(arg.substr(dots + 2)));
            }
            last_pace = pace;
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
    admission_script script{
        3,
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
                "end k0 502 => held",  // unanswered: the next a second later, for ten seconds
                "permit wait 1",
            }};
    for (int second = 2; second < 10; ++second)
        script.steps.insert(script.steps.end(),
                            {"pass 1", "probe *", "end * none => held", "permit wait 1"});
    script.steps.insert(
        script.steps.end(),
        {
            "pass 1",
            "probe *",
            "end * none => held",
            "permit wait 2",  // then twice as late each time
            "pass 2",
            "probe *",
            "end * none => held",
            "permit wait 4",
            "pass 4",
            "probe *",
            "end * none => held",
            "permit wait 5",  // never more than 5 s apart: the run resumes soon after
            "pass 5",
            "probe *",
            "end * ok => back",
            "row 0",
            "permit take",
        });
    run_script(script);
}

// A front that limits connections answers 503 at once to what is beyond them while the
// service works on the rest: no outage while an earlier request waits, one when none does.
TEST(Admission, UnavailableWhileAnEarlierRequestWaitsIsNoOutage) {
    // The first such 503 starts the pace, before anything succeeded: the workers beyond the
    // limit would meet hundreds more at once.
    std::vector<std::string> steps = {"take a", "take b0", "end b0 503 => held slow", "pace 2..2"};
    for (int i = 1; i < 12; ++i)  // taken meanwhile by the other workers
        steps.insert(steps.end(),
                     {"sent b" + std::to_string(i), "end b" + std::to_string(i) + " 503 => held"});
    steps.insert(steps.end(), {"row 12", "end a ok =>", "row 0", "pass 3"});  // a long forgotten
    for (int i = 1; i <= 10; ++i)
        steps.insert(steps.end(),
                     {"sent c" + std::to_string(i),
                      "end c" + std::to_string(i) + " 503 => held" + (i == 10 ? " paused" : "")});
    run_script({2, steps});
}

// Such a 503 sets how many requests the service serves at once: takes wait for
// one of them to end, and one more may go after a while; refused at that count
// again, it says nothing and slows nothing.
TEST(Admission, AFrontLimitingConnectionsHoldsTakesToTheCountItServes) {
    run_script({8,
                {"take a", "take b", "take c", "take d", "take e", "end e 503 => held slow",
                 "permit wait 2", "end a ok =>", "take *", "permit wait 2", "pass 2", "take *",
                 "end * 503 => held", "permit wait 2"}});
}

TEST(Admission, AnOutageWithoutAReplyGivesUpAfterHalfAnHour) {
    std::vector<std::string> steps =
        each("k", 9, "none") + std::vector<std::string>{"take z", "end z none => held paused"};
    double waited = 0;
    for (double delay = 1; waited + delay < 1800; delay = std::min(delay * 2, 5.0)) {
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
                           "pace 8..8",
                           "pass 0.1",
                           "grown 1.99..2.01",
                       } +
                       replies("r", 50, "ok", 0.01) +
                       std::vector<std::string>{
                           // Turned away again: what the service accepted over the last quarter
                           // second (100 a second) is its rate, less a share to drain its queue.
                           // The title shows what it accepts, not the pace probing above it.
                           "sent b",
                           "end b 429 => held",
                           "pace 95..101",
                           "take c",
                           "permit wait 0.0100..0.0118",  // one slot each 1/pace s, for all workers
                           "pass 0.011",
                           "take d",
                           "permit wait 0.0100..0.0118",
                           "end c ok =>",
                           "end d ok =>",
                           "sent e",
                           "end e 503 => held",  // others succeed: throttling too; too soon after
                                                 // the cut for another
                           "pace 95..101",
                           "pass 2",
                           "take *",
                           // grown back, faster the longer no throttle comes
                           "permit wait 0.0072..0.0095",
                           "pass 2",
                           "take *",
                           "permit wait 0.0025..0.0045",
                       } +
                       replies("s", 3, "ok", 0.01) +
                       std::vector<std::string>{
                           // Cut to what was accepted lately: too few to tell a rate, so that few
                           // (3) over the two seconds of the meter.
                           "sent f",
                           "end f 429 => held",
                           "pace 1.2..1.5",
                       }});
    // Turned away while finding the rate, before it could be measured: half as fast, and
    // halved at most every 50 ms.
    run_script({8,
                {"take a", "end a 429 => held slow", "pace 8..8", "pass 0.06", "sent b",
                 "end b 429 => held", "pace 5.5..6.5", "pass 0.01", "sent c", "end c 429 => held",
                 "grown 1..1.1"}});
}

TEST(Admission, AKeywordRefusedWhileOthersAreWrittenFailsAfterItsFiveTakes) {
    std::vector<std::string> steps =
        each("k", 20, "ok", 0.05) + std::vector<std::string>{"take a", "end a 429 => held slow"};
    for (int delay = 1; delay <= 8; delay *= 2)  // past the pace's slot too
        steps.insert(steps.end(),
                     {"pass " + std::to_string(delay + 2), "sent w" + std::to_string(delay),
                      "end w" + std::to_string(delay) + " ok =>", "take a",
                      std::string("end a 429 => ") + (delay < 8 ? "held" : "given_up")});
    run_script({1, steps});
}

TEST(Admission, AServiceThatRefusesEverythingFailsNoKeywordAndEndsTheRunAfterHalfAnHour) {
    std::vector<std::string> steps = {"take a", "end a 429 => held slow"};
    for (int minute = 0; minute < 29; ++minute)  // far more than five takes, none counting
        steps.insert(steps.end(), {"pass 60", "take a", "end a 429 => held"});
    steps.insert(steps.end(), {"pass 59", "permit take", "pass 1", "permit give_up"});
    run_script({1, steps});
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
                    "pace none",  // nothing is sent while it lasts: no pace shown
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

// The outage line names the system's proxy when the tries never reached it, and only then.
TEST(Admission, AnOutageNamesTheProxyOnlyWhenTheTriesCouldNotReachIt) {
    for (const try_kind last : {try_kind::no_proxy, try_kind::no_reply}) {
        admission_options options;
        options.proxy = "http://127.0.0.1:3128";
        admission rules(options, 1);
        const auto now = ledger_clock::time_point() + std::chrono::hours(1);
        std::optional<event::outage_began> began;
        for (std::uint64_t ticket = 0; ticket < 10 && !began; ++ticket) {
            std::vector<run_event> said;
            const permit given = rules.next(now, true, said);
            ASSERT_EQ(given.what, permit::take);
            try_met met;
            met.kind = ticket == 9 ? last : try_kind::no_proxy;
            for (const run_event& event :
                 rules.finished({{ticket, "k"}, given.probe, given.sent}, met, now).said)
                if (const auto* outage = std::get_if<event::outage_began>(&event)) began = *outage;
        }
        ASSERT_TRUE(began);
        EXPECT_EQ(began->proxy, last == try_kind::no_proxy ? options.proxy : "");
    }
}

}  // namespace
