#include "run/keyword_outcome.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "failure.h"

namespace {

failure with(bool of_disk, bool unreached, bool in_use) {
    failure cause("无法写入 x：磁盘已满");
    cause.of_disk = of_disk;
    cause.unreached = unreached;
    cause.in_use = in_use;
    return cause;
}

TEST(KeywordOutcome, EachKindOfFailureHasItsOutcome) {
    const struct {
        failure cause;
        keyword_outcome outcome;
    } cases[] = {
        {with(false, false, false), keyword_outcome::failed},        // the keyword's own (a bad reply, its name)
        {with(true, false, false), keyword_outcome::disk_refused},   // the disk takes no more
        {with(false, true, false), keyword_outcome::no_reply},       // nobody answered
        {with(false, false, true), keyword_outcome::failed},         // an article another program holds: its own
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.cause), c.outcome) << c.cause.what();
    // Anything else that stops a keyword (the JSON reader, say) is the keyword's own.
    EXPECT_EQ(classify(std::runtime_error("parse error")), keyword_outcome::failed);
}

}  // namespace
