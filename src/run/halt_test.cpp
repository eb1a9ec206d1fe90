#include "run/halt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A run of finished keywords, a letter each: o an article, a/b two ways of failing
// (different statuses), s a failure of the keyword's own (each alone). The halt
// must come exactly at the keyword marked after '|', and nowhere else.
struct halt_run {
    std::optional<halt::said> said;
    // Per keyword: '.' an article, 'F' a failure recorded, 'K' kept, 'B' back in the
    // list; before it, '+' when the kept ones were recorded, '<' when they went back.
    std::string fates;
};

halt_run run_of(const std::string& finished, std::size_t workers) {
    halt rule(halt_options{4, 6}, workers);
    std::uint64_t ticket = 0;
    halt_run out;
    for (char c : finished) {
        try_met met;
        met.kind = c == 'o'   ? try_kind::article
                   : c == 's' ? try_kind::own_name
                              : try_kind::not_article;
        met.status = c == 'b' ? 401 : c == 'o' || c == 's' ? 200 : 404;
        const halt::judged now = rule.finished(halt_key_of(met, ++ticket));
        EXPECT_FALSE(out.said && now.halted) << "a second halt";
        if (now.halted && !out.said) out.said = now.halted;
        if (now.earlier == halt::recorded) out.fates += '+';
        if (now.earlier == halt::returned) out.fates += '<';
        out.fates += c == 'o'                    ? '.'
                     : now.failure == halt::kept ? 'K'
                     : now.failure == halt::back ? 'B'
                                                 : 'F';
    }
    return out;
}

TEST(Halt, TheFirstToFinishAllFailingAlikeOrALongRowAfterSuccesses) {
    const struct {
        const char* finished;
        std::size_t workers;
        std::optional<std::size_t> count;  // halted after so many
        bool first = false;
    } cases[] = {
        {"aaaa", 1, 4, true},       // the first four, all alike
        {"aaab", 1, std::nullopt},  // not alike
        {"aaaaaaa", 3, 6, true},    // twice the workers when that is more
        {"ssss", 1, std::nullopt},  // each its own
        {"oaaaaaa", 1, 6, false},   // after a success, a row of six
        {"oaaaaabaaaaa", 1, std::nullopt},
        {"oaaaaabaaaaaa", 1, 6, false},
        {"aaaoaaaaaa", 1, 6, false},  // the first failed alike but one succeeded: the row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finished);
        const auto said = run_of(c.finished, c.workers).said;
        ASSERT_EQ(said.has_value(), c.count.has_value());
        if (said) {
            EXPECT_EQ(said->count, *c.count);
            EXPECT_EQ(said->first, c.first);
        }
    }
}

// The failures a halt is made of go back to the list, however many there are; a row
// that breaks leaves its failures recorded, as failures of their own.
TEST(Halt, KeepsFailuresThatMayBeAHaltsUntilTheRowDecides) {
    const struct {
        const char* finished;
        const char* fates;
    } cases[] = {
        {"aaaa", "KKK<B"},          // the first four: all back
        {"aaaaa", "KKK<BB"},        // one in flight at the halt, failing its way
        {"aaaab", "KKK<BF"},        // ... and one failing its own way
        {"aaab", "KKK+F"},          // not alike: recorded
        {"aaoa", "KK+.K"},          // broken by an article
        {"sas", "FFF"},             // a failure of its own never makes the first alike
        {"oaaaaaa", ".KKKKK<B"},    // the row after successes
        {"oaaob", ".KK+.K"},        // rows broken and begun
        {"oaaba", ".KK+K+K"},       // another way of failing breaks the row too
        {"oaaaaaao", ".KKKKK<B."},  // an article after the halt changes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finished);
        EXPECT_EQ(run_of(c.finished, 1).fates, c.fates);
    }
}

}  // namespace
