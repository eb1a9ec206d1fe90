// Runs that share folders: a working folder locked through its lock file (a
// second copy in it, or a run elsewhere holding it), and one output folder
// written by several runs at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/file_system.h"
#include "testing/working_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string in_writing =
    "~写入中\u3000";  // how the tool's own names in the output folder begin

// Every name, the tool's hidden ones too.
std::set<std::string> all_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(path_text(entry.path().filename()));
    return names;
}

// The sample service's article for a keyword, its title being the keyword.
std::string article_for(const std::string& keyword) {
    return "<h1>" + keyword + "</h1>\n<p>关于" + keyword +
           "的第一段。</p>\n<p>第二段，避开：。</p>\n<p>第三段。</p>\n";
}

TEST(SharedFolder, ASecondCopyInTheSameFolderIsRefusedAndChangesNothing) {
    sample_service service({"--delay-ms", "20"});
    const std::string list = numbered("词", 60);
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    process first = start_tool(folder, "/dev/null", folder.root / "first.out");
    ASSERT_TRUE(eventually([&] { return !service.requests().empty(); }));
    temp_folder second_files;
    write_bytes(second_files.root / "stdin", "\n\n\n");
    process second = start_tool(folder, second_files.root / "stdin", second_files.root / "stdout");
    EXPECT_EQ(second.wait(), 1);
    const std::string said = read_text(second_files.root / "stdout");
    EXPECT_EQ(
        said,
        "当前目录 " + shown_path(folder.work) +
            "\n错误：这个文件夹中已有一个本程序正在运行，同一文件夹一次只能运行一个。程序退出。\n");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(folder.keywords(), "");
    EXPECT_EQ(folder.articles().size(), 60u);
    EXPECT_EQ(service.requests().size(), 60u);  // each keyword asked for once
}

TEST(SharedFolder, AnotherProcessHoldingTheLockFileRefusesTheRunAndAKilledRunsFileDoesNot) {
    sample_service service({"--delay-ms", "20"});
    working_folder folder("{'api': '" + service.url() + "', 'timeout': 30}",
                          to_tool(numbered("词", 100)));
    const std::string lock_name = path_text(folder.work / to_path(".article_batch.lock"));
    {
        // As a run on another machine or in another session holds it.
        std::optional<file_lock> held = file_lock::take(lock_name, true);
        ASSERT_TRUE(held);
        run_result refused = run_tool(folder, "\n\n\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.output, "当前目录 " + shown_path(folder.work) +
                                      "\n错误：这个文件夹中已有一个本程序正在运行，同一文件夹一次只"
                                      "能运行一个。程序退出。\n");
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

// Two runs at once, each in its own working folder, whose output folders are one.
TEST(SharedFolder, RunsSharingAnOutputFolderNeverMixArticles) {
    sample_service service;
    temp_folder shared;
    const fs::path output = shared.root / "articles";
    fs::create_directory(output);
    // Keywords 0-199 and 100-299: both runs write the middle hundred's titles.
    working_folder first("{'api': '" + service.url() + "', 'timeout': 30, 'concurrency': 4}",
                         to_tool(numbered("词", 200)));
    working_folder second("{'api': '" + service.url() + "', 'timeout': 30, 'concurrency': 4}",
                          to_tool(numbered("词", 200, 100)));
    for (const temp_folder* folder : {&first, &second})
        fs::create_directory_symlink(output, folder->work / to_path("输出文章"));
    process a = start_tool(first, "/dev/null", first.root / "stdout");
    process b = start_tool(second, "/dev/null", second.root / "stdout");
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    for (const temp_folder* folder : {&first, &second}) {
        EXPECT_EQ(read_text(folder->work / to_path("词库.txt")), "");
        EXPECT_FALSE(fs::exists(folder->work / to_path("失败的关键字.txt")))
            << read_text(folder->work / to_path("失败的关键字.txt"));
    }
    std::set<std::string> expected;
    for (int i = 0; i < 300; ++i) expected.insert("词" + std::to_string(i) + ".html");
    EXPECT_EQ(all_names(output), expected);  // no temporary or lock file left
    int mixed = 0;
    for (const std::string& name : all_names(output)) {
        if (!name.ends_with(".html")) continue;
        const std::string keyword = name.substr(0, name.size() - 5);
        if (read_text(output / to_path(name)) != article_for(keyword)) ++mixed;
    }
    EXPECT_EQ(mixed, 0) << "articles mixed or cut";
}

TEST(SharedFolder, TemporariesOfGoneRunsGoAtTheNextStartAndALiveRunsStay) {
    temp_folder shared;
    const fs::path output = shared.root / "articles";
    fs::create_directory(output);
    write_bytes(output / to_path("旧.html"), "old");
    // A killed run's folder of temporaries and its lock file, an older tool's temporaries beside
    // the articles, with and without their lock file, and the old single name.
    fs::create_directory(output / to_path(in_writing + "0011223344556677"));
    for (const std::string name :
         {"0011223344556677/1.tmp", "0011223344556677.lock", "0123456789abcdef-1.tmp",
          "0123456789abcdef-2.tmp", "0123456789abcdef.lock", "fedcba9876543210-3.tmp",
          "fedcba9876543210.tmp", ".tmp"})
        write_bytes(output / to_path(in_writing + name), "cut");
    working_folder first("{}", ""), second("{}", "");
    for (const temp_folder* folder : {&first, &second})
        fs::create_directory_symlink(output, folder->work / to_path("输出文章"));
    const fs::path input = first.root / "input";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Opened for reading and writing, it doesn't wait for the tool to open its end.
    const int keyboard = open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    process live = start_tool(first, input, first.root / "stdout");
    const struct stopped_at_the_end {
        process& tool;
        int keyboard;
        ~stopped_at_the_end() {
            if (tool.pid > 0) tool.kill(SIGKILL), tool.wait();
            close(keyboard);
        }
    } stop{live, keyboard};
    EXPECT_EQ(write(keyboard, "\n\n", 2), 2);
    // Its closing prompt waits: the run is alive and holds its lock.
    EXPECT_TRUE(
        eventually([&] { return read_text(first.root / "stdout").ends_with(closing); }, 30));
    std::set<std::string> names = all_names(output);
    ASSERT_EQ(names.size(), 3u) << "the gone runs' files are left";
    names.erase("旧.html");
    const std::string live_folder = *names.begin(), live_lock = *names.rbegin();
    ASSERT_EQ(live_lock, live_folder + ".lock");
    ASSERT_TRUE(live_folder.starts_with(in_writing)) << live_folder;
    const fs::path live_temporary = output / to_path(live_folder) / "7.tmp";
    write_bytes(live_temporary, "half an article");  // as if a worker were writing it

    run_result other = run_tool(second, "");
    EXPECT_EQ(other.status, 0) << other.output;
    EXPECT_EQ(all_names(output), (std::set<std::string>{"旧.html", live_folder, live_lock}));
    EXPECT_TRUE(fs::exists(live_temporary));
    fs::remove(live_temporary);  // the worker is done with it

    EXPECT_EQ(write(keyboard, "\n", 1), 1);
    EXPECT_EQ(live.wait(), 0);
    EXPECT_EQ(all_names(output), std::set<std::string>{"旧.html"});
}

}  // namespace
