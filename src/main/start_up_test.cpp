// The start-up dialogue, driven through the real program in a temporary working folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"
#include "testing/working_folder.h"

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
    return "当前目录 " + shown_path(folder.work) + "\n已读取config.py " + echo + "\n" +
           lines_5_to_7;
}

// Each start in a folder prepared so; the folder's files are named, "" for none,
// and {work} stands for the working folder as the tool shows it.
TEST(StartUp, DialoguesEndWhereTheirFilesSay) {
    const std::string secret_config = "{'api': 'http://127.0.0.1:9/', 'password': 'secret'}";
    const std::string dialogue = lines_5_to_7;
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>>
            files;  // name, content; a name ending in / is a folder
        std::string input;
        std::string shown;               // after "当前目录 {work}\n"
        std::vector<std::string> after;  // the working folder's names afterwards
    } cases[] = {
        {"no config.py: only the first line and the prompt", {}, "\n", missing_config, {}},
        {"no filter file: it is made, even with input closed",
         {{"config.py", secret_config}},
         "",
         "已读取config.py {'api': 'http://127.0.0.1:9/', 'password': '******'}\n" + dialogue +
             "目标文件 {work}/过滤词.txt 未找到!!!\n回车后自动创建文件并退出程序！",
         {"config.py", "过滤词.txt"}},
        {"no keyword file: it is made on the next start",
         {{"config.py", secret_config}, {"过滤词.txt", ""}},
         "",
         "已读取config.py {'api': 'http://127.0.0.1:9/', 'password': '******'}\n" + dialogue +
             "目标文件 {work}/词库.txt 未找到!!!\n回车后自动创建文件并退出程序！",
         {"config.py", "词库.txt", "过滤词.txt"}},
        {"the whole dialogue, filter words shown and an existing output folder used",
         {{"config.py", "{\n 'timeout': 0.5,  # seconds\n 'concurrency': 1,\n}\n"},
          {"过滤词.txt", "甲\n\n乙\r\n  "},
          {"词库.txt", ""},
          {"输出文章/", ""},
          {"输出文章/旧.html", "old"}},
         "\n txt\n\n",
         "已读取config.py {'timeout': 0.5, 'concurrency': 1}\n" + dialogue +
             "当前过滤词： 甲,乙,  \n" + suffix_prompt + "所有的结果存放到输出文章中。\n" +
             empty_run,
         {"config.py", "词库.txt", "过滤词.txt", "输出文章"}},
        {"an empty filter file shows one space; input may be closed",
         {{"config.py", "{}"}, {"过滤词.txt", ""}, {"词库.txt", ""}},
         "",
         "已读取config.py {}\n" + dialogue + "当前过滤词： \n" + suffix_prompt +
             "所有的结果存放到输出文章中。\n" + empty_run,
         {"config.py", "词库.txt", "过滤词.txt", "输出文章"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder folder;
        for (const auto& [name, content] : c.files) {
            if (name.ends_with("/"))
                fs::create_directory(folder.work / to_path(name.substr(0, name.size() - 1)));
            else
                write_bytes(folder.work / to_path(name), content);
        }
        run_result result = run_tool(folder, c.input);
        EXPECT_EQ(result.status, 0);
        std::string shown = "当前目录 {work}\n" + c.shown;
        for (std::size_t at; (at = shown.find("{work}/")) != std::string::npos;)
            shown.replace(at, 7, shown_path(folder.work) + (tool_is_windows() ? "\\" : "/"));
        for (std::size_t at; (at = shown.find("{work}")) != std::string::npos;)
            shown.replace(at, 6, shown_path(folder.work));
        EXPECT_EQ(result.output, shown);
        std::vector<std::string> after = c.after;
        std::sort(after.begin(), after.end());
        EXPECT_EQ(folder_names(folder.work), after);
        if (c.files.empty()) {  // without config.py not even the lock file is made
            EXPECT_TRUE(fs::is_empty(folder.work)) << c.what;
        }
        for (const auto& [name, content] : c.files) {  // nothing the operator made is changed
            if (!name.ends_with("/")) {
                EXPECT_EQ(read_bytes(folder.work / to_path(name)), content) << name;
            }
        }
        for (const std::string& made : c.after) {  // a list file the tool made is empty
            const bool given = std::any_of(c.files.begin(), c.files.end(),
                                           [&](const auto& f) { return f.first == made; });
            if (!given && made.ends_with(".txt")) {
                EXPECT_EQ(read_bytes(folder.work / to_path(made)), "") << made;
            }
        }
    }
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
    const bool waiting = eventually(
        [&] { return from_tool(read_bytes(folder.root / "stdout")).ends_with(lines_5_to_7); });
    write_bytes(folder.work / to_path("过滤词.txt"), "甲");
    write_bytes(folder.work / to_path("词库.txt"), "");
    EXPECT_EQ(write(keyboard, "\n\n\n", 3), 3);
    close(keyboard);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(read_text(folder.root / "stdout"), head(folder, "{}") + "当前过滤词： 甲\n" +
                                                     suffix_prompt +
                                                     "所有的结果存放到输出文章中。\n" + empty_run);
}

TEST(StartUp, FailuresAfterTheConfigCheckNameTheFileAndChangeNothing) {
    const struct {
        const char* config;  // nullptr: a folder named config.py
        const char* filter;
        const char* keywords;
        bool output_is_file;
        const char* named;  // in the message
    } cases[] = {
        {"{'api': 'x' 'timeout': 1}", "", "", false, "config.py 第1行第12列"},
        {"{'a': '\xff'}", "", "", false, "config.py"},
        {"\xEF\xBB\xBF{}", "", "", false,
         "config.py 第1行第1列：格式无效，文件开头有 "
         "BOM（字节顺序标记）。请用记事本“另存为”，编码选“UTF-8”，"
         "不要选“带有 BOM 的 UTF-8”（UTF-8 with BOM）；旧版记事本没有这一项，总会写入 BOM，"
         "请改用能保存为“无 BOM 的 UTF-8”的编辑器。程序退出。"},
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

// Each answer the platform's names can't end is refused with its cause and the
// question asked again; the first one taken names the article, input at its end html.
TEST(StartUp, ASuffixNoNameCanEndIsAskedForAgain) {
    const auto character = [](const std::string& shown) {
        return "后缀中不能有字符 “" + shown + "”，请重新输入。";
    };
    const struct {
        std::string answers;
        std::vector<std::string> refusals, windows_refusals;
        std::string article, windows_article;
    } cases[] = {
        {"a/b\ntxt\n", {character("/")}, {character("/")}, "k.txt", "k.txt"},
        {"t\x01\n",
         {character("\\x01")},
         {character("\\x01")},
         "k.html",
         "k.html"},  // then input ends
        {std::string(246, 'a') + "\n\n",
         {"后缀太长，请重新输入。"},
         {"后缀太长，请重新输入。"},
         "k.html",
         "k.html"},
        {"txt:\n*.txt\ntxt.\ntxt \na\\b\n txt\n",
         {},
         {character(":"), character("*"), "后缀不能以 “.” 结尾，请重新输入。",
          "后缀不能以 “ ” 结尾，请重新输入。", character("\\")},
         "k.txt:",
         "k. txt"},
    };
    sample_service service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        working_folder folder("{'api': '" + service.url() + "', 'timeout': 5}", "k");
        run_result result = run_tool(folder, "\n" + c.answers);
        EXPECT_EQ(result.status, 0);
        std::string asked = "当前过滤词： \n" + suffix_prompt;
        for (const std::string& refusal : tool_is_windows() ? c.windows_refusals : c.refusals)
            asked += refusal + "\n" + suffix_prompt;
        EXPECT_NE(result.output.find(asked + "所有的结果存放到输出文章中。\n"), std::string::npos)
            << result.output;
        const std::string article = tool_is_windows() ? c.windows_article : c.article;
        EXPECT_EQ(folder_names(folder.work / to_path("输出文章")),
                  std::vector<std::string>{article});
        EXPECT_NE(result.output.find("写出到： 输出文章/" + article + "\n"), std::string::npos)
            << result.output;
    }
}

}  // namespace

namespace {

// On a terminal, as an operator runs it.
TEST(OnATerminal, ProgressInTheTitleAndOnlyALateEnterEndsTheProgram) {
    if (tool_is_windows()) GTEST_SKIP() << "Wine gives the Windows build no Linux terminal";
    sample_service service({"--delay-ms", "30"});
    working_folder folder("{'api': '" + service.url() + "', 'timeout': 5}", numbered("词", 40));
    terminal_run run(folder);
    ASSERT_TRUE(run.wait_for("目标文件不存在则直接退出程序。"));
    run.type("\n");
    ASSERT_TRUE(run.wait_for("默认的html格式"));
    run.type("\n");
    ASSERT_TRUE(run.wait_for("写出到："));
    run.type("\n");  // an Enter pressed while the run goes on
    ASSERT_TRUE(run.wait_for("程序运行完毕。回车结束！"));
    // Had the Enter typed during the run reached the prompt, the program would end instead.
    EXPECT_TRUE(run.waits_for_input()) << "the Enter typed during the run ended the program";
    EXPECT_NE(run.seen.find("\x1b]0;article_batch：已完成 "), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("\x1b]0;article_batch：完成 — 写出 40，失败 0，剩余 0，用时 "),
              std::string::npos);
    run.type("\n");
    EXPECT_EQ(run.tool.wait(), 0);
}

TEST(OnATerminal, AStartUpErrorWaitsForEnter) {
    if (tool_is_windows()) GTEST_SKIP() << "Wine gives the Windows build no Linux terminal";
    temp_folder folder;
    write_bytes(folder.work / to_path("config.py"), "{'a': 1，}");
    terminal_run run(folder);
    ASSERT_TRUE(run.wait_for("。程序退出。"));
    ASSERT_TRUE(run.wait_for("回车结束！"));
    EXPECT_TRUE(run.waits_for_input()) << "the program ended without an Enter";
    run.type("\n");
    EXPECT_EQ(run.tool.wait(), 1);
}

// A terminal nobody reads, as a stopped one or a selection in a console window:
// its writer waits, and no worker with it.
TEST(OnATerminal, ATerminalThatIsNotReadHoldsUpNoWorker) {
    if (tool_is_windows()) GTEST_SKIP() << "Wine gives the Windows build no Linux terminal";
    sample_service service;
    const std::size_t count = 5000;  // far more lines than a terminal holds unread
    working_folder folder("{'api': '" + service.url() + "', 'timeout': 5, 'concurrency': 4}",
                          numbered("词", int(count)));
    terminal_run run(folder);
    ASSERT_TRUE(run.wait_for("目标文件不存在则直接退出程序。"));
    run.type("\n\n");
    ASSERT_TRUE(run.wait_for("默认的html格式"));
    EXPECT_TRUE(eventually([&] { return service.requests().size() == count; }, 120))
        << service.requests().size() << " asked while the terminal was not read";
    // The main thread, which writes the terminal, still keeps the keyword file.
    EXPECT_TRUE(
        eventually([&] { return read_bytes(folder.work / to_path("词库.txt")).empty(); }, 60));
    ASSERT_TRUE(run.wait_for("程序运行完毕。回车结束！", 120));
    EXPECT_NE(run.seen.find("写出到： 输出文章/词0.html"), std::string::npos);
    run.type("\n");
    EXPECT_EQ(run.tool.wait(), 0);
    EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "");
}

// A service out of reach is a pause: the run waits, tries one keyword after 1 s,
// 2 s, 4 s ... up to 30 s, with a countdown in the title, and goes on by itself
// once it is answered; the keywords that met it are done then, none failed.
TEST(OnATerminal, AnOutageIsAPauseThatEndsWhenTheServiceIsBack) {
    if (tool_is_windows()) GTEST_SKIP() << "Wine gives the Windows build no Linux terminal";
    const int port = closed_port();
    working_folder folder(
        "{'api': 'http://127.0.0.1:" + std::to_string(port) + "/', 'timeout': 5, 'concurrency': 4}",
        numbered("", 30));
    terminal_run run(folder);
    ASSERT_TRUE(run.wait_for("目标文件不存在则直接退出程序。"));
    run.type("\n\n");
    ASSERT_TRUE(
        run.wait_for("无法连接服务：连续 10 个关键字没有收到任何回复，请检查 api 和网络。"
                     "暂停开始新的关键字，每 1 秒用一个关键字重试（10 秒后间隔逐次加倍至 5 "
                     "秒），服务恢复后自动继续；"
                     "30 分钟内仍无回复则结束运行。"));
    EXPECT_TRUE(run.wait_for("\x1b]0;无法连接服务，已暂停，"));
    EXPECT_TRUE(run.wait_for(" 秒后重试 — article_batch：已完成 0/30，失败 0"));
    sample_service service({"--port", std::to_string(port)});
    ASSERT_TRUE(run.wait_for("服务已恢复，继续运行。", 60));
    ASSERT_TRUE(run.wait_for("程序运行完毕。回车结束！"));
    run.type("\n");
    EXPECT_EQ(run.tool.wait(), 0);
    EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "");
    EXPECT_FALSE(std::filesystem::exists(folder.work / to_path("失败的关键字.txt")))
        << "a keyword that met the outage is no failure";
    EXPECT_EQ(folder_names(folder.work / to_path("输出文章")).size(), 30u);
}

}  // namespace
