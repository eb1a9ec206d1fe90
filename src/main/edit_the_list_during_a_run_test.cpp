// The keyword file edited, written, replaced or held open by other programs
// while a run goes on: the run takes the changes in and loses nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "files/text_file.h"
#include "platform/file_system.h"
#include "testing/working_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(EditTheListDuringARun, OutsideEditsDuringARunAreTakenIn) {
    const std::string list = numbered("关键字", 40);
    const struct {
        const char* what;
        std::function<void(const working_folder&)> edit;
        std::vector<std::string> must_be_made;
    } cases[] = {
        {"a line added at the top",
         [](const working_folder& folder) {
             write_bytes(folder.work / to_path("词库.txt"),
                         to_tool("新加的关键字\n" + folder.keywords()));
         },
         {"新加的关键字", "关键字0"}},
        {"the file replaced by a shorter one",
         [](const working_folder& folder) {
             write_bytes(folder.work / to_path("词库.txt"), to_tool("短\n甲乙"));
         },
         {"短", "甲乙"}},
        {"the file removed",
         [](const working_folder& folder) { fs::remove(folder.work / to_path("词库.txt")); },
         {"关键字0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_service service({"--delay-ms", "100"});
        working_folder folder(config_for(service), to_tool(list));
        process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
        ASSERT_TRUE(eventually([&] { return service.requests().size() >= 5; }));
        c.edit(folder);
        // Meanwhile the file is always whole keywords in UTF-8.
        for (int i = 0; i < 20; ++i) {
            std::error_code missing;
            const std::string bytes = fs::exists(folder.work / to_path("词库.txt"), missing)
                                          ? read_bytes(folder.work / to_path("词库.txt"))
                                          : "";
            EXPECT_EQ(bytes.find('\0'), std::string::npos);
            EXPECT_NO_THROW(split_lines(bytes, "词库.txt"));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        EXPECT_EQ(tool.wait(), 0);
        EXPECT_EQ(folder.keywords(), "");
        const std::string printed = read_text(folder.root / "stdout");
        EXPECT_NE(printed.find("词库.txt 在运行中被"), std::string::npos) << printed;
        for (const std::string& keyword : c.must_be_made)
            EXPECT_TRUE(fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html")))
                << keyword;
        // Each keyword asked for at most once.
        std::set<std::string> asked;
        for (const std::string& body : service.requests())
            EXPECT_TRUE(asked.insert(body).second) << body;
    }
}

// Other programs writing into the keyword file while the run goes on: none of
// their lines and none of the run's keywords may be lost, and a save from an
// older copy must not bring back what was finished since.
TEST(EditTheListDuringARun, OutsideWritersLoseNothing) {
    const std::string list = numbered("词", 600);
    const fs::path keyword_path = to_path("词库.txt");
    const struct {
        const char* what;
        std::function<void(const working_folder&, const sample_service&)> write;
        std::vector<std::string> must_be_made;
        std::size_t most_redone;  // keywords asked for twice
    } cases[] = {
        {"a save that empties the file, pauses, then writes",
         [&](const working_folder& folder, const sample_service&) {
             const std::string now = folder.keywords();
             std::ofstream out(folder.work / keyword_path, std::ios::binary | std::ios::trunc);
             out.flush();
             std::this_thread::sleep_for(
                 std::chrono::milliseconds(700));  // the editor still writing
             out << to_tool("新词甲\n" + now);
         },
         {"新词甲", "词0"},
         0},
        {"appends, 2 ms apart, to a file without a final line end",
         [&](const working_folder& folder, const sample_service&) {
             for (int i = 0; i < 200; ++i) {
                 std::ofstream(folder.work / keyword_path, std::ios::binary | std::ios::app)
                     << to_tool("追加" + std::to_string(i) + "\n");
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
             }
         },
         {"追加0", "追加199", "词0"},
         0},
        {"a save from a copy read long before, with two lines added",
         [&](const working_folder& folder, const sample_service& service) {
             const std::string stale = folder.keywords();
             const std::size_t asked = service.requests().size();
             ASSERT_TRUE(eventually([&] { return service.requests().size() >= asked + 150; }, 60));
             write_bytes(folder.work / keyword_path, to_tool(stale + "\n旧稿新词1\n旧稿新词2"));
         },
         {"旧稿新词1", "旧稿新词2", "词0"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_service service({"--delay-ms", "10"});
        working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
        process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
        ASSERT_TRUE(eventually([&] { return service.requests().size() >= 20; }, 30));
        c.write(folder, service);
        EXPECT_EQ(tool.wait(), 0);
        EXPECT_EQ(folder.keywords(), "");
        expect_nothing_lost_and_no_article_empty(folder, list);
        for (const std::string& keyword : c.must_be_made)
            EXPECT_TRUE(fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html")))
                << keyword;
        std::set<std::string> asked;
        std::size_t redone = 0;
        for (const std::string& body : service.requests())
            redone += asked.insert(body).second ? 0 : 1;
        EXPECT_LE(redone, c.most_redone);
        const std::string printed = read_text(folder.root / "stdout");
        EXPECT_NE(printed.find("词库.txt 在运行中被修改，已采用修改后的内容"), std::string::npos)
            << printed;
        // None of these writers removed a keyword, and none was taken for removed.
        for (std::size_t at = printed.find("去掉了 "); at != std::string::npos;
             at = printed.find("去掉了 ", at + 1))
            EXPECT_EQ(printed.substr(at, printed.find('\n', at) - at),
                      "去掉了 0 个尚未开始的关键字。");
    }
}

// A folder in place of the keyword file: what is unfinished goes to a file that
// can be written, and the closing line names it with the right count.
TEST(EditTheListDuringARun, AFolderInPlaceOfTheFileLeavesTheRestBesideIt) {
    const std::string list = numbered("词", 400);
    sample_service service({"--delay-ms", "10"});
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
    ASSERT_TRUE(eventually([&] { return service.requests().size() >= 20; }, 30));
    fs::remove(folder.work / to_path("词库.txt"));
    fs::create_directory(folder.work / to_path("词库.txt"));
    EXPECT_EQ(tool.wait(), 2);
    const std::string printed = read_text(folder.root / "stdout");
    const std::string left = read_text(folder.work / to_path("词库（未完成）.txt"));
    EXPECT_NE(printed.find("还有 " + std::to_string(lines_of(left).size()) +
                           " 个关键字未完成，仍保留在 词库（未完成）.txt 中。\n"),
              std::string::npos)
        << printed;
    expect_nothing_lost(list, folder.kept("词库（未完成）.txt"));
}

// Another program holds a working file open for a few seconds: on Windows
// without sharing it (a tiny program run through Wine), elsewhere open for
// writing. The run pauses what it can't do and goes on once the file is free.
TEST(EditTheListDuringARun, AFileHeldByAnotherProgramIsAPause) {
    const char* holder_exe = std::getenv("HOLD_FILE_EXE");
    if (tool_is_windows() && !holder_exe) GTEST_SKIP() << "HOLD_FILE_EXE names no holding program";
    for (const std::string held : {"词库.txt", "失败的关键字.txt"}) {
        SCOPED_TRACE(held);
        const std::string list = numbered("词", 1000);
        sample_service service({"--delay-ms", "10", "--fail-every", "5"});
        working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
        process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
        ASSERT_TRUE(eventually([&] { return service.requests().size() >= 20; }, 30));
        const fs::path path = folder.work / to_path(held);
        std::size_t asked_when_held = 0;
        if (tool_is_windows()) {
            process holder = start_process({"wine", holder_exe, shown_path(path), "3000"},
                                           folder.root, "/dev/null", folder.root / "holder.out");
            EXPECT_TRUE(eventually(
                [&] { return read_bytes(folder.root / "holder.out").starts_with("held"); }, 30));
            asked_when_held = service.requests().size();
            EXPECT_EQ(holder.wait(), 0);
        } else {
            std::ofstream holder(path, std::ios::binary | std::ios::app);
            asked_when_held = service.requests().size();
            std::this_thread::sleep_for(
                std::chrono::seconds(3));  // the other program's own time, not a wait for the tool
        }
        EXPECT_GT(service.requests().size(), asked_when_held)
            << "the workers stopped while the file was held";
        EXPECT_EQ(tool.wait(), 0);
        EXPECT_EQ(folder.keywords(), "");
        expect_nothing_lost_and_no_article_empty(folder, list);
        const std::string printed = read_text(folder.root / "stdout");
        if (held == "词库.txt") {
            const std::string pause =
                "词库.txt 正被其他程序使用，暂不更新；运行继续，文件释放后再更新。\n";
            EXPECT_NE(printed.find(pause), std::string::npos) << printed;
        }
        EXPECT_EQ(printed.find("错误："), std::string::npos) << printed;
    }
}

}  // namespace
