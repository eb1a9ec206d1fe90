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

TEST(Placement, AFlushTheNamesAFlushAndWhatARefusalLeaves) {
    const struct {
        std::string refuse;
        bool of_disk;
        const char* steps;
        std::optional<std::string> cause;
        std::vector<std::string> left;
    } cases[] = {
        {"", true, "flush 1, name a, name b, name c, flush 2, ", std::nullopt, {}},
        // The first flush fails: no article takes its name, all their temporaries go.
        {"flush 1", true, "flush 1, ", "无法写入 flush 1：磁盘已满", {"t1", "t2", "t3"}},
        // The disk refuses a name: the rest keep their temporaries' fate, and no flush claims them.
        {"name b", true, "flush 1, name a, name b, ", "无法写入 name b：磁盘已满", {"t2", "t3"}},
        // A name of the keyword's own (a folder there): its failure line, then the flush that keeps
        // it.
        {"name b", false, "flush 1, name a, name b, name c, fail b, flush 2, ", std::nullopt, {}},
        // All named, but the last flush fails: nothing may leave the list.
        {"flush 2",
         true,
         "flush 1, name a, name b, name c, flush 2, ",
         "无法写入 flush 2：磁盘已满",
         {}},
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

}  // namespace
