#include "run/halt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A run of finished keywords, a letter each: o an article, a/b two ways of failing
// (different statuses), s a failure of the keyword's own (each alone). The halt
// must come exactly at the keyword marked after '|', and nowhere else.
std::optional<halt::said> run_of(const std::string& finished, std::size_t workers) {
    halt rule(halt_options{4, 6}, workers);
    std::uint64_t ticket = 0;
    std::optional<halt::said> said;
    for (char c : finished) {
        try_met met;
        met.kind = c == 'o'   ? try_kind::article
                   : c == 's' ? try_kind::own_name
                              : try_kind::not_article;
        met.status = c == 'b' ? 401 : c == 'o' || c == 's' ? 200 : 404;
        const auto now = rule.finished(halt_key_of(met, ++ticket));
        EXPECT_FALSE(said && now) << "a second halt";
        if (now && !said) said = now;
    }
    return said;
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
        const auto said = run_of(c.finished, c.workers);
        ASSERT_EQ(said.has_value(), c.count.has_value());
        if (said) {
            EXPECT_EQ(said->count, *c.count);
            EXPECT_EQ(said->first, c.first);
        }
    }
}

}  // namespace
