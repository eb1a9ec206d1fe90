// Running a list from start to end: the order keywords are taken in, what the
// console shows for each, the workers the settings ask for, and a keyword file
// kept as the operator made it (a link, its mode, untouched when empty).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "platform/file_system.h"
#include "testing/working_folder.h"

namespace {

namespace fs = std::filesystem;

// The start lines of the workers, in the order printed (workers may print between them).
std::string start_lines(const std::string& printed) {
    std::string starts;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("并发 ")) starts += line + "\n";
    return starts;
}

TEST(RunAList, OneWorkerTakesFromTheEndAndKeepsTheRestInTheFile) {
    // Each reply waits until the test lets it go: the file is looked at while the next one waits.
    temp_folder replies;
    // An empty file named by the reply's number, counted from 1, lets that reply go.
    const auto answer = [&](int reply) { write_bytes(replies.root / std::to_string(reply), ""); };
    sample_service service({"--hold", shell_path(replies.root)});
    working_folder folder(config_for(service), "a\r\nb\r\nc\r\n");
    process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
    // The request count is the test's clock: one request seen means c is asked and its reply held,
    // so the reply let go next is known to be c's.
    ASSERT_TRUE(eventually([&] { return service.requests().size() == 1; }));
    answer(1);
    // While b's reply waits, c is done and a and b are left.
    ASSERT_TRUE(eventually([&] { return service.requests().size() == 2; }));
    // The next request may arrive before the file is rewritten, so the content is waited for, not
    // read once.
    EXPECT_TRUE(eventually([&] { return folder.keywords() == "a\nb"; })) << folder.keywords();
    answer(2);
    ASSERT_TRUE(eventually([&] { return service.requests().size() == 3; }));
    EXPECT_TRUE(eventually([&] { return folder.keywords() == "a"; })) << folder.keywords();
    answer(3);
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(folder.keywords(), "");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    // "cba"[i] gives the title due in request i: 0 is c, 1 is b, 2 is a, the list from its end.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(requests[i].ends_with("filter=&title=" + std::string(1, "cba"[i])))
            << requests[i];
    // This test reads the file while the run keeps it: a moment the run may find it held and say
    // so.
    std::string printed = run_part(read_text(folder.root / "stdout"));
    const std::string held = "词库.txt 正被其他程序使用，暂不更新；运行继续，文件释放后再更新。\n";
    if (const std::size_t at = printed.find(held); at != std::string::npos)
        printed.erase(at, held.size());
    EXPECT_EQ(printed,
              "并发 0\nc 200\n写出到： 输出文章/c.html\nb 200\n写出到： 输出文章/b.html\n"
              "a 200\n写出到： 输出文章/a.html\n" +
                  closing);
    EXPECT_EQ(folder.articles(), (std::vector<std::string>{"a.html", "b.html", "c.html"}));
    EXPECT_NE(read_bytes(folder.work / to_path("输出文章") / to_path("b.html")).find("<h1>b</h1>"),
              std::string::npos);
    EXPECT_EQ(folder.failures(), "(none)");
}

TEST(RunAList, EachFailureShowsOnlyWhatComesBeforeIt) {
    const std::string retry = "60秒内未成功返回，重试中...";
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    // The printed text tells how far k got before it failed. Without a timeout or an api nothing
    // is printed; a reply without data or title stops after the status line; one without content,
    // or an article that can't be written, stops only after the path line, so that line is no
    // proof of an article.
    const struct {
        std::vector<std::string> service;
        std::string config;  // {api} stands for the service's address
        std::string printed;
        bool blocked_article = false;
    } cases[] = {
        {{}, "{'timeout': 5}", ""},
        {{}, "{'api': '{api}'}", ""},
        // Out of reach: five takes of three attempts each, a second apart and doubling.
        {{},
         "{'api': '" + closed + "', 'timeout': 5}",
         "{retry}{retry}{retry}{retry}{retry}{retry}{retry}{retry}{retry}{retry}{retry}{retry}{"
         "retry}{retry}{retry}"},
        {{"--reply", "not-json", "--status", "404"}, "{'api': '{api}', 'timeout': 5}", "k 404\n"},
        {{"--reply", "no-data"}, "{'api': '{api}', 'timeout': 5}", "k 200\n"},
        {{"--reply", "no-title"}, "{'api': '{api}', 'timeout': 5}", "k 200\n"},
        {{"--reply", "no-content"},
         "{'api': '{api}', 'timeout': 5}",
         "k 200\n写出到： 输出文章/k.html\n"},
        {{}, "{'api': '{api}', 'timeout': 5}", "k 200\n写出到： 输出文章/k.html\n", true},
    };
    for (const auto& c : cases) {
        sample_service service(c.service);
        std::string config = c.config;
        if (std::size_t at = config.find("{api}"); at != std::string::npos)
            config.replace(at, 5, service.url());
        working_folder folder(config, "k");
        if (c.blocked_article) {
            fs::create_directories(folder.work / to_path("输出文章") / to_path("k.html"));
        }
        run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0);
        // A retry line's description is curl's; only its ending is fixed.
        std::string printed;
        std::istringstream lines(run_part(result.output));
        // A retry line becomes "{retry}" with no newline, so fifteen of them make one unbroken
        // string. At the last line eof() is true if the text had no newline at its end, and none
        // is added then.
        for (std::string line; std::getline(lines, line);)
            printed += line.ends_with(" " + retry) ? "{retry}" : line + (lines.eof() ? "" : "\n");
        EXPECT_EQ(printed, "并发 0\n" + c.printed + closing) << config;
        EXPECT_EQ(folder.failures(), "k\n") << config;
        EXPECT_EQ(folder.keywords(), "") << config;
        if (!c.blocked_article) {
            EXPECT_TRUE(folder.articles().empty()) << config;
        }
    }
}

// The blank line between x and y is a keyword of its own: it is sent as an empty title and gives
// ".html". With five workers for three keywords, at least two find nothing to take but still print
// their start line.
TEST(RunAList, MoreWorkersThanKeywordsAndEmptyKeywords) {
    sample_service service;
    working_folder folder(config_for(service, "'concurrency': 5"), "x\n\ny");
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    const std::string printed = run_part(result.output);
    EXPECT_EQ(start_lines(printed), "并发 0\n并发 1\n并发 2\n并发 3\n并发 4\n") << printed;
    EXPECT_TRUE(printed.ends_with(closing));
    // A multiset, as workers ask in no set order and a keyword asked twice must show. Only the
    // last form field is kept: a body ending "filter=&title=x" gives "title=x".
    std::multiset<std::string> requests;
    for (const std::string& body : service.requests())
        requests.insert(body.substr(body.rfind('&') + 1));
    EXPECT_EQ(requests, (std::multiset<std::string>{"title=", "title=x", "title=y"}))
        << result.output;
    EXPECT_EQ(folder.articles(), (std::vector<std::string>{".html", "x.html", "y.html"}));
    EXPECT_EQ(folder.keywords(), "");
}

TEST(RunAList, EmptyListAsksNothingAndLeavesTheFile) {
    sample_service service;
    working_folder folder(config_for(service, "'concurrency': 3"), "");
    const auto written = fs::last_write_time(folder.work / to_path("词库.txt"));
    // Lets the clock move on, so a rewrite of the file, even with the same empty content, would
    // show as a later time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(run_part(result.output), "并发 0\n并发 1\n并发 2\n" + closing);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(fs::last_write_time(folder.work / to_path("词库.txt")), written);
}

TEST(RunAList, ConcurrencyIsConvertedWhenTheRunBegins) {
    sample_service service;
    // A number is cut to its whole part, so 2.9 gives 2 and 0.5 gives 0, which is out of range;
    // True counts as 1 and None gives one worker. Text must hold a whole number, with spaces and a
    // sign allowed: ' +3 ' gives 3, '3.0' is refused.
    const struct {
        std::string value;
        int workers;  // 0: invalid
    } cases[] = {
        {"None", 1},  {"'4'", 4}, {"' +3 '", 3}, {"2.9", 2},   {"True", 1},
        {"7", 7},     {"0", 0},   {"False", 0},  {"-1", 0},    {"'abc'", 0},
        {"'3.0'", 0}, {"0.5", 0}, {"''", 0},     {"10001", 0}, {"1000000000000.0", 0},
    };
    for (const auto& c : cases) {
        working_folder folder(config_for(service, "'concurrency': " + c.value),
                              to_tool("k1\nk2\nk3\nk4\nk5\nk6\nk7\nk8"));
        run_result result = run_tool(folder, "");
        const std::string printed = run_part(result.output);
        if (c.workers == 0) {
            // An invalid value ends the program before any keyword is taken: the message shows the
            // value as the config writes it, quotes included, and the list stays whole.
            EXPECT_EQ(result.status, 1) << c.value;
            EXPECT_EQ(printed, "错误：config.py 中的 concurrency 无效：" + c.value +
                                   "（应为 1 到 10000 之间的整数）。程序退出。\n")
                << c.value;
            EXPECT_EQ(folder.keywords(), "k1\nk2\nk3\nk4\nk5\nk6\nk7\nk8");
            EXPECT_EQ(folder.failures(), "(none)");
            continue;
        }
        EXPECT_EQ(result.status, 0) << c.value;
        std::string starts;
        for (int i = 0; i < c.workers; ++i) starts += "并发 " + std::to_string(i) + "\n";
        EXPECT_EQ(start_lines(printed), starts) << c.value;
        EXPECT_EQ(folder.articles().size(), 8u);
    }
}

TEST(RunAList, ALinkStaysALinkAndTheFileKeepsItsMode) {
    if (tool_is_windows())
        GTEST_SKIP() << "the Windows build sees no links (nor does Wine show it Linux ones)";
    sample_service service;
    working_folder folder(config_for(service), "");
    // A chain of relative links, each relative to the folder it stands in.
    fs::create_directory(folder.root / "chain");
    const fs::path target = folder.root / "chain" / "list.txt";
    write_bytes(target, to_tool("a\nb\nc"));
    // Mode 0640 differs from the 0644 a new file gets under the common umask, so a file made
    // afresh in its place without copying the mode would show.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("list.txt", folder.root / "chain" / "second.txt");
    // The folder comes with a plain keyword file, and create_symlink fails where the name is
    // taken. The new link leads from the work folder to chain/second.txt and from there to
    // list.txt.
    fs::remove(folder.work / to_path("词库.txt"));
    fs::create_symlink("../chain/second.txt", folder.work / to_path("词库.txt"));
    EXPECT_EQ(run_tool(folder, "").status, 0);
    // A file renamed over the link's own name would turn it into a plain file and leave a, b and c
    // in the target; both checks together rule that out.
    EXPECT_TRUE(fs::is_symlink(folder.work / to_path("词库.txt")));
    EXPECT_EQ(read_bytes(target), "");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folder.articles().size(), 3u);
}

TEST(RunAList, ConsoleLinesStayWholeWithManyWorkers) {
    const std::string title(240, 'T');  // as long as a file name may be
    sample_service service({"--title", title});
    const std::string list = numbered("k", 300);
    working_folder folder(config_for(service, "'concurrency': 16"), to_tool(list));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    // The line before, to show that a path line comes straight after a status line, with no other
    // worker's line between the two.
    std::string before;
    for (const std::string& line : lines_of(run_part(result.output))) {
        const bool path = line == "写出到： 输出文章/" + title + ".html";
        const bool whole = line.starts_with("并发 ") || path ||
                           (line.starts_with("k") && line.ends_with(" 200")) || line == closing;
        EXPECT_TRUE(whole) << line.substr(0, 80);
        if (path) {
            EXPECT_TRUE(before.starts_with("k") && before.ends_with(" 200"))
                << "not after its status line";
        }
        before = line;
    }
}

}  // namespace
