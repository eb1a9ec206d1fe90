// The start-up dialogue, driven through the real program in a temporary working folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_system.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

namespace {

namespace fs = std::filesystem;

const std::string missing_config = "文章生成参数设置文件config.py不存在！程序退出。";
const std::string lines_5_to_7 =
    "需要过滤的词汇请存放在当前目录下的 过滤词.txt 文件中，按行分割。\n"
    "需要生成文章的关键字文件是 词库.txt 文件中，按行分割。\n"
    "请确保以上两个文件存在，按回车继续。目标文件不存在则直接退出程序。";
const std::string suffix_prompt = "请输入要导出的文件后缀格式(例：txt)，直接回车则为默认的html格式";
// What the run shows for an empty keyword list with one worker.
const std::string empty_run = "并发 0\n程序运行完毕。回车结束！";

std::string head(const temp_folder& folder, const std::string& echo) {
    return "当前目录 " + shown_path(folder.work) + "\n已读取config.py " + echo + "\n" + lines_5_to_7;
}

TEST(StartUp, MissingConfigShowsOnlyTheFirstLineAndPrompt) {
    temp_folder folder;
    run_result result = run_tool(folder, "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "当前目录 " + shown_path(folder.work) + "\n" + missing_config);
    EXPECT_TRUE(folder_names(folder.work).empty());
}

TEST(StartUp, CreatesOneMissingListFilePerStartEvenWithInputClosed) {
    temp_folder folder;
    write_bytes(folder.work / to_path("config.py"), "{'api': 'http://127.0.0.1:9/', 'password': 'secret'}");
    const std::string echo = "{'api': 'http://127.0.0.1:9/', 'password': '******'}";
    for (const std::string name : {"过滤词.txt", "词库.txt"}) {
        run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, head(folder, echo) + "目标文件 " + shown_path(folder.work / to_path(name)) +
                                     " 未找到!!!\n回车后自动创建文件并退出程序！");
        EXPECT_EQ(read_bytes(folder.work / to_path(name)), "");
    }
    EXPECT_EQ(folder_names(folder.work),
              (std::vector<std::string>{"config.py", "词库.txt", "过滤词.txt"}));
    EXPECT_EQ(read_bytes(folder.work / to_path("config.py")),
              "{'api': 'http://127.0.0.1:9/', 'password': 'secret'}");
}

TEST(StartUp, FullDialogueWithFilterWordsAndAnExistingOutputFolder) {
    temp_folder folder;
    write_bytes(folder.work / to_path("config.py"), "{\n 'timeout': 0.5,  # seconds\n 'concurrency': 1,\n}\n");
    write_bytes(folder.work / to_path("过滤词.txt"), "甲\n\n乙\r\n  ");
    write_bytes(folder.work / to_path("词库.txt"), "");
    fs::create_directory(folder.work / to_path("输出文章"));
    write_bytes(folder.work / to_path("输出文章") / to_path("旧.html"), "old");
    run_result result = run_tool(folder, "\n txt\n\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, head(folder, "{'timeout': 0.5, 'concurrency': 1}") +
                                 "当前过滤词： 甲,乙,  \n" + suffix_prompt +
                                 "所有的结果存放到输出文章中。\n" + empty_run);
    EXPECT_EQ(folder_names(folder.work / to_path("输出文章")), std::vector<std::string>{"旧.html"});
    EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "");
}

TEST(StartUp, EmptyFilterFileShowsOneSpaceAndInputMayBeClosed) {
    temp_folder folder;
    write_bytes(folder.work / to_path("config.py"), "{}");
    write_bytes(folder.work / to_path("过滤词.txt"), "");
    write_bytes(folder.work / to_path("词库.txt"), "");
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, head(folder, "{}") + "当前过滤词： \n" + suffix_prompt +
                                 "所有的结果存放到输出文章中。\n" + empty_run);
    EXPECT_TRUE(fs::is_directory(folder.work / to_path("输出文章")));
}

TEST(StartUp, FindsListFilesMadeWhileTheFirstPromptWaits) {
    temp_folder folder;
    write_bytes(folder.work / to_path("config.py"), "{}");
    const fs::path input = folder.root / "input";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // The operator's keyboard. Opened for reading and writing, it doesn't wait for
    // the tool to open its end (which happens in the child, while posix_spawn waits).
    const int keyboard = open(input.c_str(), O_RDWR);
    ASSERT_GE(keyboard, 0);
    process tool = start_tool(folder, input, folder.root / "stdout");
    const bool waiting = eventually([&] { return from_tool(read_bytes(folder.root / "stdout")).ends_with(lines_5_to_7); });
    write_bytes(folder.work / to_path("过滤词.txt"), "甲");
    write_bytes(folder.work / to_path("词库.txt"), "");
    EXPECT_EQ(write(keyboard, "\n\n\n", 3), 3);
    close(keyboard);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(read_text(folder.root / "stdout"), head(folder, "{}") + "当前过滤词： 甲\n" + suffix_prompt +
                                                      "所有的结果存放到输出文章中。\n" + empty_run);
}

TEST(StartUp, FailuresAfterTheConfigCheckNameTheFileAndChangeNothing) {
    const struct {
        const char* config;      // nullptr: a folder named config.py
        const char* filter;
        const char* keywords;
        bool output_is_file;
        const char* named;       // in the message
    } cases[] = {
        {"{'api': 'x' 'timeout': 1}", "", "", false, "config.py 第1行第13列"},
        {"{'a': '\xff'}", "", "", false, "config.py"},
        {"\xEF\xBB\xBF{}", "", "", false, "config.py 第1行第1列"},
        {nullptr, "", "", false, "config.py"},
        {"{}", "甲\xc0\xaf", "", false, "过滤词.txt"},
        {"{}", "", "a\nb\xed\xa0\x80", false, "词库.txt"},
        {"{}", "", "a\nb", true, "输出文章"},
    };
    for (const auto& c : cases) {
        temp_folder folder;
        if (c.config)
            write_bytes(folder.work / to_path("config.py"), c.config);
        else
            fs::create_directory(folder.work / to_path("config.py"));
        write_bytes(folder.work / to_path("过滤词.txt"), c.filter);
        write_bytes(folder.work / to_path("词库.txt"), c.keywords);
        if (c.output_is_file) write_bytes(folder.work / to_path("输出文章"), "");
        const auto before = folder_names(folder.work);
        run_result result = run_tool(folder, "\n\n\n");
        EXPECT_EQ(result.status, 1) << c.named;
        // The report is the last line (on a console it follows the answer to a prompt).
        const std::string last_line = result.output.substr(result.output.rfind("错误："));
        EXPECT_NE(last_line.find(c.named), std::string::npos) << last_line;
        EXPECT_TRUE(last_line.ends_with("。程序退出。\n")) << last_line;
        EXPECT_EQ(folder_names(folder.work), before) << c.named;
        EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), c.keywords);
    }
}

}  // namespace
