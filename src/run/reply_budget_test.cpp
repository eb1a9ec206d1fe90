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
        EXPECT_FALSE(one.grow_to(1001));  // beyond the limit alone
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

// A share waits for room while another goes on; when all the others wait, the one that
// has held the longest goes on waiting and the rest are refused, so it ends.
TEST(ReplyBudget, AShareWaitsForRoomAndTheOldestEndsWhenAllWait) {
    reply_budget budget(1000);
    {
        reply_budget::share older(&budget), younger(&budget);
        ASSERT_TRUE(older.grow_to(100));
        ASSERT_TRUE(younger.grow_to(900));
        std::thread grows([&] { EXPECT_TRUE(younger.grow_to(950)); });
        older.release();  // before it waits, or while it does
        grows.join();
    }
    reply_budget::share older(&budget), younger(&budget);
    ASSERT_TRUE(older.grow_to(100));
    ASSERT_TRUE(younger.grow_to(900));
    bool younger_grew = true;
    std::thread grows([&] {
        younger_grew = younger.grow_to(950);
        if (!younger_grew) younger.release();  // as a refused reply ends
    });
    EXPECT_TRUE(older.grow_to(200));
    grows.join();
    EXPECT_FALSE(younger_grew);
    // Alone, a share is refused rather than waiting for nobody.
    EXPECT_FALSE(older.grow_to(1001));
    EXPECT_FALSE(older.grow_to(1000 + 100));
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
