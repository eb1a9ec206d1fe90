// A run where the disk refuses the tool's writes, full or the keyword file
// unchangeable: the run stops, says where what is left went, and loses nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "testing/working_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(RunWhereTheDiskRefuses, AFullDiskStopsTheRunLosingNothing) {
    const std::string list = numbered("满", 3000);
    sample_service service({"--pad-bytes", "3000"});
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    // A small file system of its own for the working folder.
    const fs::path small = folder.root / "small";
    fs::create_directory(small);
    if (run_shell("mount -t tmpfs -o size=3m tmpfs '" + shell_path(small) + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    for (const char* name : {"config.py", "过滤词.txt", "词库.txt"})
        fs::copy_file(folder.work / to_path(name), small / to_path(name));
    working_folder& full = folder;
    fs::path saved = full.work;
    full.work = small;
    run_result result = run_tool(full, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("个关键字未完成，仍保留在 词库.txt 中。\n"), std::string::npos)
        << result.output;
    expect_nothing_lost_and_no_article_empty(full, list);
    EXPECT_EQ(full.failures(), "(none)");  // every reply was good: the disk failed, not a keyword
    full.work = saved;
    run_shell("umount '" + shell_path(small) + "'");
}

TEST(RunWhereTheDiskRefuses, AKeywordFileThatCantBeChangedStopsTheRun) {
    sample_service service({"--delay-ms", "20"});
    const std::string list = numbered("词", 50);
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    if (run_shell("chattr +i '" + shell_path(folder.work / to_path("词库.txt")) +
                  "' 2>/dev/null") != 0)
        GTEST_SKIP() << "no immutable files here";
    run_result result = run_tool(folder, "");
    run_shell("chattr -i '" + shell_path(folder.work / to_path("词库.txt")) + "'");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("。不再开始新的关键字。\n"), std::string::npos) << result.output;
    EXPECT_EQ(folder.keywords(), list);
    EXPECT_LT(service.requests().size(), 50u);
    // What is left went to a file that could be written, and the count is of its lines.
    const std::string left = read_text(folder.work / to_path("词库（未完成）.txt"));
    const std::size_t left_lines = lines_of(left).size();
    EXPECT_NE(result.output.find("还有 " + std::to_string(left_lines) +
                                 " 个关键字未完成，仍保留在 词库（未完成）.txt 中。\n"),
              std::string::npos)
        << result.output;
    expect_nothing_lost(list, folder.kept("词库（未完成）.txt"));
}

}  // namespace
