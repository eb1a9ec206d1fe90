// A run killed at any moment and started again: every keyword is kept, little
// is done twice, and the next run finishes the list.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/file_system.h"
#include "testing/working_folder.h"

namespace {

namespace fs = std::filesystem;

// Every keyword is in the keyword file, in the failure file or written as an
// article, whenever the tool is killed; and the file holds only whole keywords.
TEST(StopAndRestart, KillAtAnyMomentLosesNoKeyword) {
    const std::string text = numbered("关键词", 300);
    const std::vector<std::string> list = lines_of(text);
    std::mt19937 random(20261216);
    int stopped_midway = 0;
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Every seventh reply has no data, so the failure file grows too.
        sample_service service({"--delay-ms", "10", "--fail-every", "7"});
        working_folder folder(config_for(service, "'concurrency': 8"), to_tool(text));
        process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
        // Killed once the run has begun, at a random moment of it.
        ASSERT_TRUE(eventually([&] { return !service.requests().empty(); }));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<>(0, 300)(random)));
        tool.kill(SIGKILL);
        tool.wait();

        const std::string kept = folder.keywords();
        if (!kept.empty()) ++stopped_midway;
        const std::set<std::string> known(list.begin(), list.end());
        for (const std::string& line : lines_of(kept))
            EXPECT_TRUE(known.count(line)) << "not a keyword of the list: " << line;
        expect_nothing_lost(text, folder.kept());
        if (::testing::Test::HasFailure()) break;

        run_result rest = run_tool(folder, "");
        EXPECT_EQ(rest.status, 0);
        EXPECT_EQ(folder.keywords(), "");
        kept_files done = folder.kept();
        done.keyword_file = "";  // the list is done: each keyword written or failed
        expect_nothing_lost(text, done);
    }
    EXPECT_GT(stopped_midway, 0) << "no trial stopped the tool during its run";
}

TEST(StopAndRestart, AKillWithOneRequestHangingRedoesLittle) {
    // The first keyword taken hangs for half a minute while the others go on.
    const std::string list = numbered("词", 400);
    sample_service service({"--delay-ms", "40", "--slow", "词399:30000"});
    working_folder folder(config_for(service, "'concurrency': 4"), to_tool(list));
    process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
    ASSERT_TRUE(eventually([&] { return service.requests().size() >= 200; }, 30));
    tool.kill(SIGKILL);
    tool.wait();
    expect_nothing_lost_and_no_article_empty(folder, list);
    // Listed again though done: only what finished in about the last second (some
    // 75 keywords at this rate), where all 200 would be if the hung one held them.
    std::size_t redone = 0;
    for (const std::string& keyword : lines_of(folder.keywords()))
        if (fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html"))) ++redone;
    EXPECT_LT(redone, 120u);
    EXPECT_NE(folder.keywords().find("词399"), std::string::npos);  // the hung one is still to do
}

}  // namespace
