#include "run/placement.h"

#include <gtest/gtest.h>

#include "failure.h"

namespace {

// The steps as they are taken, with one of them refused.
struct recorded {
    std::string steps;
    std::string refuse;  // the step that fails: "flush 1", "flush 2", "name b", "fail b"
    bool of_disk = true;
    int flushes = 0;

    placing_steps steps_of() {
        const auto step = [this](const std::string& what) {
            steps += what + ", ";
            if (what != refuse) return;
            throw failure("无法写入 " + what, "磁盘已满", of_disk ? fault::disk : fault::keyword);
        };
        return {[=, this] { step("flush " + std::to_string(++flushes)); },
                [=](const placement& article) { step("name " + article.keyword); },
                [=](const std::string& keyword) { step("fail " + keyword); }};
    }
};

const std::vector<placement> written = {{"t1", "p/a", "a"}, {"t2", "p/b", "b"}, {"t3", "p/c", "c"}};

TEST(Placement, AFlushTheNamesAndWhatARefusalLeaves) {
    const struct {
        std::string refuse;
        bool of_disk;
        const char* steps;
        std::optional<std::string> cause;
        std::vector<std::string> left;
    } cases[] = {
        {"", true, "flush 1, name a, name b, name c, ", std::nullopt, {}},
        // The flush fails: no article takes its name, all their temporaries go.
        {"flush 1", true, "flush 1, ", "无法写入 flush 1：磁盘已满", {"t1", "t2", "t3"}},
        // The disk refuses a name: the rest keep their temporaries' fate.
        {"name b", true, "flush 1, name a, name b, ", "无法写入 name b：磁盘已满", {"t2", "t3"}},
        // A name of the keyword's own (a folder there): its failure line, which the next
        // cycle's flush keeps.
        {"name b", false, "flush 1, name a, name b, name c, fail b, ", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        recorded record{"", c.refuse, c.of_disk};
        const placing_result result = place_written(written, record.steps_of());
        EXPECT_EQ(record.steps, c.steps);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(result.left, c.left);
    }
}

TEST(Placement, NothingWrittenIsOneFlush) {
    recorded record;
    EXPECT_FALSE(place_written({}, record.steps_of()).cause);
    EXPECT_EQ(record.steps, "flush 1, ");
}

// Each cycle's flush keeps the names of the cycle before: a keyword leaves the
// list one cycle after its article took its name, or at once when its cycle
// named nothing (failure lines only).
TEST(PlacingCycles, EachFlushKeepsTheNamesBeforeItAndTheRunWaitsForALaggingDisk) {
    using std::chrono::milliseconds;
    auto now = ledger_clock::time_point() + std::chrono::hours(1);
    placing_cycles cycles({}, 10);
    EXPECT_FALSE(cycles.due(10, now, true));  // nothing written since the start
    EXPECT_EQ(cycles.next_due(10), std::nullopt);

    cycles.written(11, now);
    cycles.written(12, now);
    EXPECT_TRUE(cycles.due(12, now, false));
    cycles.began(now);
    EXPECT_EQ(cycles.done(12, true), 10u);  // named now, durable with the next flush
    EXPECT_FALSE(cycles.due(12, now + milliseconds(149), false));  // no closer than 150 ms
    EXPECT_TRUE(cycles.due(12, now + milliseconds(149), true));    // at the end, at once
    EXPECT_EQ(cycles.next_due(12), now + milliseconds(150));

    now += milliseconds(150);
    cycles.written(13, now);  // a failure line
    cycles.began(now);
    EXPECT_EQ(cycles.done(13, false), 13u);  // no names: everything is durable
    EXPECT_FALSE(cycles.due(13, now, true));

    // A disk that lags: while the oldest result not yet durable finished over 750 ms ago, no
    // keyword is taken; the cycle that keeps it lets the workers go on.
    cycles.written(14, now);
    cycles.began(now);
    EXPECT_EQ(cycles.done(14, true), 13u);
    cycles.written(15, now + milliseconds(500));
    EXPECT_FALSE(cycles.behind(now + milliseconds(750)));
    EXPECT_TRUE(cycles.behind(now + milliseconds(751)));
    cycles.began(now + milliseconds(800));
    EXPECT_EQ(cycles.done(15, true), 14u);
    EXPECT_FALSE(cycles.behind(now + milliseconds(1000)));  // 15 finished 500 ms ago
    EXPECT_TRUE(cycles.behind(now + milliseconds(1251)));
}

}  // namespace
