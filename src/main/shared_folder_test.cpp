// Runs that share folders: a working folder locked through its lock file.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>

#include "platform/file_system.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

namespace {

namespace fs = std::filesystem;

const std::string in_writing = "~写入中\u3000";  // how the tool's own names in the output folder begin

void prepare(const temp_folder& folder, const std::string& config, const std::string& keywords) {
    write_bytes(folder.work / to_path("config.py"), config);
    write_bytes(folder.work / to_path("过滤词.txt"), "");
    write_bytes(folder.work / to_path("词库.txt"), to_tool(keywords));
}

// Every name, the tool's hidden ones too.
std::set<std::string> all_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(path_text(entry.path().filename()));
    return names;
}

std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += (i > from ? "\n" : "") + std::string("词") + std::to_string(i);
    return text;
}

TEST(SharedFolder, AnotherProcessHoldingTheLockFileRefusesTheRunAndAKilledRunsFileDoesNot) {
    sample_service service({"--delay-ms", "20"});
    temp_folder folder;
    prepare(folder, "{'api': '" + service.url() + "', 'timeout': 30}", numbered(0, 100));
    const std::string lock_name = path_text(folder.work / to_path(".article_batch.lock"));
    {
        // As a run on another machine or in another session holds it.
        std::optional<file_lock> held = file_lock::take(lock_name, true);
        ASSERT_TRUE(held);
        run_result refused = run_tool(folder, "\n\n\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.output, "当前目录 " + shown_path(folder.work) +
                                      "\n错误：这个文件夹中已有一个本程序正在运行，同一文件夹一次只能运行一个。程序退出。\n");
        EXPECT_EQ(service.requests().size(), 0u);
    }
    process killed = start_tool(folder, "/dev/null", folder.root / "stdout");
    ASSERT_TRUE(eventually([&] { return !service.requests().empty(); }));
    killed.kill(SIGKILL);
    killed.wait();
    // Windows takes the file away with the process; a stale one must do no harm either way.
    if (!fs::exists(to_path(lock_name))) write_bytes(to_path(lock_name), "");
    run_result rest = run_tool(folder, "");
    EXPECT_EQ(rest.status, 0) << rest.output;
    EXPECT_EQ(read_text(folder.work / to_path("词库.txt")), "");
    for (const std::string& name : all_names(folder.work / to_path("输出文章")))
        EXPECT_FALSE(name.starts_with(in_writing)) << "left behind: " << name;
}

}  // namespace
