#include "run/reply_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ReplyBudget, SharesAddUpAndAreGivenBackWhenTheyEnd) {
    reply_budget budget(100);
    {
        reply_budget::share one(&budget), two(&budget);
        EXPECT_TRUE(one.grow_to(30));
        EXPECT_TRUE(one.grow_to(10));  // never shrinks
        EXPECT_TRUE(two.grow_to(70));
        EXPECT_EQ(budget.held(), 100u);
        EXPECT_FALSE(two.grow_to(71));  // one byte beyond the limit
        EXPECT_EQ(two.bytes(), 70u);
        EXPECT_EQ(budget.held(), 100u);

        reply_budget::share moved = std::move(two);
        EXPECT_EQ(moved.bytes(), 70u);
        EXPECT_EQ(budget.held(), 100u);  // moving gives nothing back twice
        moved = reply_budget::share(&budget);
        EXPECT_EQ(budget.held(), 30u);
        one.settle(20);  // a grown buffer's old one freed
        EXPECT_EQ(budget.held(), 20u);
        one.settle(25);
        EXPECT_EQ(budget.held(), 25u);
    }
    EXPECT_EQ(budget.held(), 0u);

    reply_budget::share unbounded;
    EXPECT_TRUE(unbounded.grow_to(std::size_t(1) << 40));
}

// The share that has held the longest waits for room another gives back; a younger one is
// refused at once, and one alone is refused rather than waiting for nobody.
TEST(ReplyBudget, TheOldestShareWaitsForRoomSoLargeRepliesEnd) {
    reply_budget budget(1000);
    reply_budget::share oldest(&budget);
    ASSERT_TRUE(oldest.grow_to(100));
    std::atomic<bool> asking{false};
    reply_budget::share younger(&budget);
    ASSERT_TRUE(younger.grow_to(900));
    EXPECT_FALSE(younger.grow_to(901));
    std::thread ends([&] {
        while (!asking) std::this_thread::yield();
        younger.release();  // while the oldest asks, or about to
    });
    asking = true;
    EXPECT_TRUE(oldest.grow_to(800));
    ends.join();
    EXPECT_EQ(budget.held(), 800u);
    EXPECT_FALSE(oldest.grow_to(1001));
    EXPECT_FALSE(oldest.grow_to(900 + 1000));
}

TEST(ReplyBudget, WorkersTogetherNeverHoldMoreThanTheLimit) {
    reply_budget budget(1000);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                reply_budget::share mine(&budget);
                for (std::size_t bytes = 50; bytes <= 400 && mine.grow_to(bytes); bytes += 50)
                    EXPECT_LE(budget.held(), budget.limit());
            }
        });
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
