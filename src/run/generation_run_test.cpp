// The whole tool, as a process, against the sample service on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "files/article_file.h"
#include "files/text_file.h"
#include "platform/file_system.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

namespace {

namespace fs = std::filesystem;

const std::string start_up_end = "所有的结果存放到输出文章中。\n";
const std::string closing = "程序运行完毕。回车结束！";

// The start lines of the workers, in the order printed (workers may print between them).
std::string start_lines(const std::string& printed) {
    std::string starts;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("并发 ")) starts += line + "\n";
    return starts;
}

// What the run printed: everything after the start-up.
std::string run_part(const std::string& output) {
    const std::size_t at = output.find(start_up_end);
    return at == std::string::npos ? "(no run) " + output : output.substr(at + start_up_end.size());
}

struct working_folder : temp_folder {
    working_folder(const std::string& config, const std::string& keywords) {
        write_bytes(work / to_path("config.py"), config);
        write_bytes(work / to_path("过滤词.txt"), "");
        write_bytes(work / to_path("词库.txt"), keywords);
    }
    std::string keywords() const { return read_text(work / to_path("词库.txt")); }
    std::string failures() const {
        std::error_code missing;
        return fs::exists(work / to_path("失败的关键字.txt"), missing) ? read_text(work / to_path("失败的关键字.txt"))
                                                                : "(none)";
    }
    std::vector<std::string> articles() const { return folder_names(work / to_path("输出文章")); }
};

// The timeout is far beyond any reply here, so that a loaded machine never reaches it.
std::string config_for(const sample_service& service, const std::string& extra = "") {
    return "{'api': '" + service.url() + "', 'timeout': 60, " + extra + "}";
}

TEST(GenerationRun, OneWorkerTakesFromTheEndAndKeepsTheRestInTheFile) {
    sample_service service({"--delay-ms", "3000"});
    working_folder folder(config_for(service), "a\r\nb\r\nc\r\n");
    process tool = start_tool(folder, "/dev/null",
                                 folder.root / "stdout");
    // While b's request waits, c is done and a and b are left (within the fraction
    // of a second that the run takes to flush c's article and cut the file).
    ASSERT_TRUE(eventually([&] { return service.requests().size() == 2; }));
    EXPECT_TRUE(eventually([&] { return folder.keywords() == "a\nb"; }, 2.5)) << folder.keywords();
    ASSERT_TRUE(eventually([&] { return service.requests().size() == 3; }, 20));
    EXPECT_TRUE(eventually([&] { return folder.keywords() == "a"; }, 2.5)) << folder.keywords();
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(folder.keywords(), "");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(requests[i].ends_with("filter=&title=" + std::string(1, "cba"[i]))) << requests[i];
    EXPECT_EQ(run_part(read_text(folder.root / "stdout")),
              "并发 0\nc 200\n写出到： 输出文章/c.html\nb 200\n写出到： 输出文章/b.html\n"
              "a 200\n写出到： 输出文章/a.html\n" + closing);
    EXPECT_EQ(folder.articles(), (std::vector<std::string>{"a.html", "b.html", "c.html"}));
    EXPECT_NE(read_bytes(folder.work / to_path("输出文章") / to_path("b.html")).find("<h1>b</h1>"), std::string::npos);
    EXPECT_EQ(folder.failures(), "(none)");
}

TEST(GenerationRun, EachFailureShowsOnlyWhatComesBeforeIt) {
    const std::string retry = "60秒内未成功返回，重试中...";
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    const struct {
        std::vector<std::string> service;
        std::string config;  // {api} stands for the service's address
        std::string printed;
        bool blocked_article = false;
    } cases[] = {
        {{}, "{'timeout': 5}", ""},
        {{}, "{'api': '{api}'}", ""},
        {{}, "{'api': '" + closed + "', 'timeout': 5}", "{retry}{retry}{retry}"},
        {{"--reply", "not-json", "--status", "404"}, "{'api': '{api}', 'timeout': 5}", "k 404\n"},
        {{"--reply", "no-data"}, "{'api': '{api}', 'timeout': 5}", "k 200\n"},
        {{"--reply", "no-title"}, "{'api': '{api}', 'timeout': 5}", "k 200\n"},
        {{"--reply", "no-content"}, "{'api': '{api}', 'timeout': 5}", "k 200\n写出到： 输出文章/k.html\n"},
        {{}, "{'api': '{api}', 'timeout': 5}", "k 200\n写出到： 输出文章/k.html\n", true},
    };
    for (const auto& c : cases) {
        sample_service service(c.service);
        std::string config = c.config;
        if (std::size_t at = config.find("{api}"); at != std::string::npos) config.replace(at, 5, service.url());
        working_folder folder(config, "k");
        if (c.blocked_article) {
            fs::create_directories(folder.work / to_path("输出文章") / to_path("k.html"));
        }
        run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0);
        // A retry line's description is curl's; only its ending is fixed.
        std::string printed;
        std::istringstream lines(run_part(result.output));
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

TEST(GenerationRun, MoreWorkersThanKeywordsAndEmptyKeywords) {
    sample_service service;
    working_folder folder(config_for(service, "'concurrency': 5"), "x\n\ny");
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    const std::string printed = run_part(result.output);
    EXPECT_EQ(start_lines(printed), "并发 0\n并发 1\n并发 2\n并发 3\n并发 4\n") << printed;
    EXPECT_TRUE(printed.ends_with(closing));
    std::multiset<std::string> requests;
    for (const std::string& body : service.requests()) requests.insert(body.substr(body.rfind('&') + 1));
    EXPECT_EQ(requests, (std::multiset<std::string>{"title=", "title=x", "title=y"})) << result.output;
    EXPECT_EQ(folder.articles(), (std::vector<std::string>{".html", "x.html", "y.html"}));
    EXPECT_EQ(folder.keywords(), "");
}

TEST(GenerationRun, EmptyListAsksNothingAndLeavesTheFile) {
    sample_service service;
    working_folder folder(config_for(service, "'concurrency': 3"), "");
    const auto written = fs::last_write_time(folder.work / to_path("词库.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(run_part(result.output), "并发 0\n并发 1\n并发 2\n" + closing);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(fs::last_write_time(folder.work / to_path("词库.txt")), written);
}

TEST(GenerationRun, TitlesAndSuffixMakeTheFileNames) {
    const struct {
        std::string title;
        std::string suffix_answer;
        std::string file;
    } cases[] = {
        {"同一标题", "", "同一标题.html"},
        {"a/b\\c:d*e?f<g>h|i\"j", "txt", "a b c d e f g h i j.txt"},
        {"甲\t乙\u3000丙\r\n", " txt", "甲 乙 丙  . txt"},
        {"???", ".txt", "   ..txt"},
        // Windows would open a device or drop the final dot: the name gets an underscore there.
        {"NUL", "", tool_is_windows() ? "_NUL.html" : "NUL.html"},
        {"com1.txt", "", tool_is_windows() ? "_com1.txt.html" : "com1.txt.html"},
        // Refused there: with input at its end the suffix is html.
        {"点", "txt.", tool_is_windows() ? "点.html" : "点.txt."},
    };
    for (const auto& c : cases) {
        sample_service service({"--title", c.title});
        working_folder folder(config_for(service), "first\nsecond");
        run_result result = run_tool(folder, "\n" + c.suffix_answer + "\n");
        EXPECT_EQ(result.status, 0);
        // Both replies carry the same title: one file, the one written last.
        EXPECT_EQ(folder.articles(), std::vector<std::string>{c.file}) << c.title;
        EXPECT_NE(read_bytes(folder.work / to_path("输出文章") / to_path(c.file)).find("关于first"), std::string::npos);
        EXPECT_NE(result.output.find("写出到： 输出文章/" + c.file + "\n"), std::string::npos);
    }
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Each title's article is where its line says, under a name the file system
// takes (the tool's rule, in article_name's unit tests), with its own text.
void expect_articles(const std::filesystem::path& work, const std::vector<std::string>& titles,
                     const run_result& result) {
    const name_rules rules = tool_is_windows() ? name_rules::windows : name_rules::posix;
    std::set<std::string> names;
    for (const std::string& title : titles) {
        const std::string name = article_name(title, "html", "", rules);
        EXPECT_LE(name.size(), 255u);
        EXPECT_NE(result.output.find("写出到： 输出文章/" + name + "\n"), std::string::npos) << name;
        EXPECT_NE(read_bytes(work / to_path("输出文章") / to_path(name)).find("关于" + title + "的"), std::string::npos)
            << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), titles.size());
    EXPECT_EQ(folder_names(work / to_path("输出文章")), std::vector<std::string>(names.begin(), names.end()));
}

TEST(GenerationRun, EveryTitleGetsAFileHoweverLong) {
    // Wine keeps a Windows name as a Linux one, at most 255 bytes: only ASCII names of 255 fit there.
    const std::vector<std::string> titles =
        tool_is_windows() ? std::vector<std::string>{std::string(300, 'x') + "1", std::string(300, 'x') + "2",
                                                     std::string(250, 'y')}
                          : std::vector<std::string>{repeated("长", 90) + "甲", repeated("长", 90) + "乙",
                                                     repeated("长", 83), std::string(300, 'x')};
    sample_service service;
    working_folder folder(config_for(service), to_tool(joined_lines(titles)));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    expect_articles(folder.work, titles, result);
    EXPECT_EQ(folder.failures(), "(none)");
    EXPECT_EQ(folder.keywords(), "");
}

TEST(GenerationRun, ArticlePathsOfMoreThan260CharactersAreWritten) {
    sample_service service;
    temp_folder folder;
    // A working folder some 200 characters long: with an article's name its paths pass 260.
    folder.work /= std::string(std::max(10, 200 - int(shown_path(folder.work).size())), 'd');
    fs::create_directories(folder.work);
    const std::vector<std::string> titles = {std::string(300, 'x'), std::string(100, 'y'), "short"};
    write_bytes(folder.work / to_path("config.py"), config_for(service));
    write_bytes(folder.work / to_path("过滤词.txt"), "");
    write_bytes(folder.work / to_path("词库.txt"), to_tool(joined_lines(titles)));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_GT(shown_path(folder.work / to_path("输出文章") / to_path(std::string(100, 'y') + ".html")).size(), 300u);
    expect_articles(folder.work, titles, result);
    EXPECT_FALSE(fs::exists(folder.work / to_path("失败的关键字.txt")));
    EXPECT_EQ(read_text(folder.work / to_path("词库.txt")), "");
}

// As the file system compares names: on Windows (NTFS) regardless of case.
TEST(GenerationRun, TitlesThatDifferOnlyInCaseKeepFilesOfTheirOwn) {
    const struct {
        std::string title;
        std::string windows_name;  // before ".html"
    } taken[] = {  // in the order taken, from the list's end
        {"Apple", "Apple"}, {"APPLE", "APPLE (2)"}, {"apple", "apple (3)"},
        {"APPLE (2)", "APPLE (2) (2)"},  // its own title, not the numbered one's
        {"APPLE", "APPLE (2)"},          // the same title again: the same file, written over
        {"Äpfel", "Äpfel"}, {"äpfel", "äpfel (2)"}, {"Σσ", "Σσ"}, {"ΣΣ", "ΣΣ (2)"},
        {"ＡＢ", "ＡＢ"}, {"ａｂ", "ａｂ (2)"}, {"x (2)", "x (2)"}, {"x", "x"}, {"X", "X (3)"},
    };
    std::vector<std::string> list;
    for (const auto& t : taken) list.insert(list.begin(), t.title);
    sample_service service;
    working_folder folder(config_for(service), to_tool(joined_lines(list)));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    std::string shown;
    std::set<std::string> names;
    for (const auto& t : taken) {
        const std::string name = (tool_is_windows() ? t.windows_name : t.title) + ".html";
        shown += t.title + " 200\n写出到： 输出文章/" + name + "\n";
        names.insert(name);
        EXPECT_NE(read_bytes(folder.work / to_path("输出文章") / to_path(name)).find("<h1>" + t.title + "</h1>"),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(run_part(result.output), "并发 0\n" + shown + closing);
    EXPECT_EQ(folder.articles(), std::vector<std::string>(names.begin(), names.end()));
}

TEST(GenerationRun, ConcurrencyIsConvertedWhenTheRunBegins) {
    sample_service service;
    const struct {
        std::string value;
        int workers;  // 0: invalid
    } cases[] = {
        {"None", 1}, {"'4'", 4}, {"' +3 '", 3}, {"2.9", 2}, {"True", 1}, {"7", 7},
        {"0", 0},    {"False", 0}, {"-1", 0},   {"'abc'", 0}, {"'3.0'", 0}, {"0.5", 0}, {"''", 0},
        {"10001", 0}, {"1000000000000.0", 0},
    };
    for (const auto& c : cases) {
        working_folder folder(config_for(service, "'concurrency': " + c.value), to_tool("k1\nk2\nk3\nk4\nk5\nk6\nk7\nk8"));
        run_result result = run_tool(folder, "");
        const std::string printed = run_part(result.output);
        if (c.workers == 0) {
            EXPECT_EQ(result.status, 1) << c.value;
            EXPECT_EQ(printed, "错误：config.py 中的 concurrency 无效：" + c.value +
                                   "（应为 1 到 10000 之间的整数）。程序退出。\n") << c.value;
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

// Every keyword is in the keyword file, in the failure file or written as an
// article, whenever the tool is killed; and the file holds only whole keywords.
TEST(GenerationRun, KillAtAnyMomentLosesNoKeyword) {
    std::vector<std::string> list;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        list.push_back("关键词" + std::to_string(i));
        text += (i ? "\n" : "") + list.back();
    }
    std::mt19937 random(20261216);
    int stopped_midway = 0;
    for (int trial = 0; trial < 6; ++trial) {
        // Every seventh reply has no data, so the failure file grows too.
        sample_service service({"--delay-ms", "10", "--fail-every", "7"});
        working_folder folder(config_for(service, "'concurrency': 8"), to_tool(text));
        process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
        // Killed once the run has begun, at a random moment of it.
        ASSERT_TRUE(eventually([&] { return !service.requests().empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 300)(random)));
        tool.kill(SIGKILL);
        tool.wait();

        const std::string kept = folder.keywords();
        if (!kept.empty()) ++stopped_midway;
        std::set<std::string> accounted;
        const std::set<std::string> known(list.begin(), list.end());
        std::istringstream kept_lines(kept);
        for (std::string line; std::getline(kept_lines, line);) {
            EXPECT_TRUE(known.count(line)) << "not a keyword of the list: " << line << ", trial " << trial;
            accounted.insert(line);
        }
        std::istringstream failed_lines(folder.failures());
        for (std::string line; std::getline(failed_lines, line);) accounted.insert(line);
        for (const std::string& name : folder.articles())
            if (name.ends_with(".html")) accounted.insert(name.substr(0, name.size() - 5));
        for (const std::string& keyword : list) EXPECT_TRUE(accounted.count(keyword)) << keyword << ", trial " << trial;
        if (::testing::Test::HasFailure()) break;

        run_result rest = run_tool(folder, "");
        EXPECT_EQ(rest.status, 0);
        EXPECT_EQ(folder.keywords(), "");
        for (const std::string& keyword : list) {
            const bool written = fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html"));
            EXPECT_TRUE(written || folder.failures().find(keyword + "\n") != std::string::npos) << keyword;
        }
    }
    EXPECT_GT(stopped_midway, 0) << "no trial stopped the tool during its run";
}

}  // namespace

namespace {

std::string numbered(const std::string& stem, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "\n" : "") + stem + std::to_string(i);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every keyword of the list is still listed, written as an article, or in the failure file.
void expect_none_lost(const working_folder& folder, const std::string& list) {
    std::set<std::string> accounted;
    for (const std::string& line : lines_of(folder.keywords() + "\n" + folder.failures())) accounted.insert(line);
    for (const std::string& name : folder.articles()) {
        if (name.starts_with("~写入中")) continue;  // a temporary a kill cut short: the next start removes it
        EXPECT_GT(fs::file_size(folder.work / to_path("输出文章") / to_path(name)), 0u) << "an empty article: " << name;
        if (name.ends_with(".html")) accounted.insert(name.substr(0, name.size() - 5));
    }
    for (const std::string& keyword : lines_of(list)) EXPECT_TRUE(accounted.count(keyword)) << "lost: " << keyword;
}

TEST(KeywordFile, ASecondCopyInTheSameFolderIsRefusedAndChangesNothing) {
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
    EXPECT_EQ(said, "当前目录 " + shown_path(folder.work) +
                        "\n错误：这个文件夹中已有一个本程序正在运行，同一文件夹一次只能运行一个。程序退出。\n");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(folder.keywords(), "");
    EXPECT_EQ(folder.articles().size(), 60u);
    EXPECT_EQ(service.requests().size(), 60u);  // each keyword asked for once
}

TEST(KeywordFile, OutsideEditsDuringARunAreTakenIn) {
    const std::string list = numbered("关键字", 40);
    const struct {
        const char* what;
        std::function<void(const working_folder&)> edit;
        std::vector<std::string> must_be_made;
    } cases[] = {
        {"a line added at the top",
         [](const working_folder& folder) {
             write_bytes(folder.work / to_path("词库.txt"), to_tool("新加的关键字\n" + folder.keywords()));
         },
         {"新加的关键字", "关键字0"}},
        {"the file replaced by a shorter one",
         [](const working_folder& folder) { write_bytes(folder.work / to_path("词库.txt"), to_tool("短\n甲乙")); },
         {"短", "甲乙"}},
        {"the file removed", [](const working_folder& folder) { fs::remove(folder.work / to_path("词库.txt")); },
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
            EXPECT_TRUE(fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html"))) << keyword;
        // Each keyword asked for at most once.
        std::set<std::string> asked;
        for (const std::string& body : service.requests()) EXPECT_TRUE(asked.insert(body).second) << body;
    }
}

// Other programs writing into the keyword file while the run goes on: none of
// their lines and none of the run's keywords may be lost, and a save from an
// older copy must not bring back what was finished since.
TEST(KeywordFile, OutsideWritersLoseNothing) {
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
             std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the editor still writing
             out << to_tool("新词甲\n" + now);
         },
         {"新词甲", "词0"},
         0},
        {"appends, 2 ms apart, to a file without a final line end",
         [&](const working_folder& folder, const sample_service&) {
             for (int i = 0; i < 200; ++i) {
                 std::ofstream(folder.work / keyword_path, std::ios::binary | std::ios::app) << to_tool("追加" + std::to_string(i) + "\n");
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
        expect_none_lost(folder, list);
        for (const std::string& keyword : c.must_be_made)
            EXPECT_TRUE(fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html"))) << keyword;
        std::set<std::string> asked;
        std::size_t redone = 0;
        for (const std::string& body : service.requests()) redone += asked.insert(body).second ? 0 : 1;
        EXPECT_LE(redone, c.most_redone);
        const std::string printed = read_text(folder.root / "stdout");
        EXPECT_NE(printed.find("词库.txt 在运行中被修改，已采用修改后的内容"), std::string::npos) << printed;
        // None of these writers removed a keyword, and none was taken for removed.
        for (std::size_t at = printed.find("去掉了 "); at != std::string::npos; at = printed.find("去掉了 ", at + 1))
            EXPECT_EQ(printed.substr(at, printed.find('\n', at) - at), "去掉了 0 个尚未开始的关键字。");
    }
}

// A folder in place of the keyword file: what is unfinished goes to a file that
// can be written, and the closing line names it with the right count.
TEST(KeywordFile, AFolderInPlaceOfTheFileLeavesTheRestBesideIt) {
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
    std::set<std::string> accounted;
    for (const std::string& line : lines_of(left + "\n" + folder.failures())) accounted.insert(line);
    for (const std::string& name : folder.articles()) accounted.insert(name.substr(0, name.size() - 5));
    for (const std::string& keyword : lines_of(list)) EXPECT_TRUE(accounted.count(keyword)) << "lost: " << keyword;
}

// Another program holds a working file open for a few seconds: on Windows
// without sharing it (a tiny program run through Wine), elsewhere open for
// writing. The run pauses what it can't do and goes on once the file is free.
TEST(KeywordFile, AFileHeldByAnotherProgramIsAPause) {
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
            process holder = start_process({"wine", holder_exe, shown_path(path), "3000"}, folder.root, "/dev/null",
                                           folder.root / "holder.out");
            EXPECT_TRUE(eventually([&] { return read_bytes(folder.root / "holder.out").starts_with("held"); }, 30));
            asked_when_held = service.requests().size();
            EXPECT_EQ(holder.wait(), 0);
        } else {
            std::ofstream holder(path, std::ios::binary | std::ios::app);
            asked_when_held = service.requests().size();
            std::this_thread::sleep_for(std::chrono::seconds(3));  // the other program's own time, not a wait for the tool
        }
        EXPECT_GT(service.requests().size(), asked_when_held) << "the workers stopped while the file was held";
        EXPECT_EQ(tool.wait(), 0);
        EXPECT_EQ(folder.keywords(), "");
        expect_none_lost(folder, list);
        const std::string printed = read_text(folder.root / "stdout");
        if (held == "词库.txt") {
            const std::string pause = "词库.txt 正被其他程序使用，暂不更新；运行继续，文件释放后再更新。\n";
            EXPECT_NE(printed.find(pause), std::string::npos) << printed;
        }
        EXPECT_EQ(printed.find("错误："), std::string::npos) << printed;
    }
}

TEST(KeywordFile, AKillWithOneRequestHangingRedoesLittle) {
    // The first keyword taken hangs for half a minute while the others go on.
    const std::string list = numbered("词", 400);
    sample_service service({"--delay-ms", "40", "--slow", "词399:30000"});
    working_folder folder(config_for(service, "'concurrency': 4"), to_tool(list));
    process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
    ASSERT_TRUE(eventually([&] { return service.requests().size() >= 200; }, 30));
    tool.kill(SIGKILL);
    tool.wait();
    expect_none_lost(folder, list);
    // Listed again though done: only what finished in about the last second (some
    // 75 keywords at this rate), where all 200 would be if the hung one held them.
    std::size_t redone = 0;
    for (const std::string& keyword : lines_of(folder.keywords()))
        if (fs::exists(folder.work / to_path("输出文章") / to_path(keyword + ".html"))) ++redone;
    EXPECT_LT(redone, 120u);
    EXPECT_NE(folder.keywords().find("词399"), std::string::npos);  // the hung one is still to do
}

TEST(KeywordFile, AFullDiskStopsTheRunLosingNothing) {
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
    EXPECT_NE(result.output.find("个关键字未完成，仍保留在 词库.txt 中。\n"), std::string::npos) << result.output;
    expect_none_lost(full, list);
    EXPECT_EQ(full.failures(), "(none)");  // every reply was good: the disk failed, not a keyword
    full.work = saved;
    run_shell("umount '" + shell_path(small) + "'");
}

TEST(KeywordFile, AKeywordFileThatCantBeChangedStopsTheRun) {
    sample_service service({"--delay-ms", "20"});
    const std::string list = numbered("词", 50);
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    if (run_shell("chattr +i '" + shell_path(folder.work / to_path("词库.txt")) + "' 2>/dev/null") != 0)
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
    EXPECT_NE(result.output.find("还有 " + std::to_string(left_lines) + " 个关键字未完成，仍保留在 词库（未完成）.txt 中。\n"),
              std::string::npos)
        << result.output;
    std::set<std::string> accounted;
    for (const std::string& line : lines_of(left + "\n" + folder.failures())) accounted.insert(line);
    for (const std::string& name : folder.articles()) accounted.insert(name.substr(0, name.size() - 5));
    for (const std::string& keyword : lines_of(list)) EXPECT_TRUE(accounted.count(keyword)) << "lost: " << keyword;
}

TEST(KeywordFile, ALinkStaysALinkAndTheFileKeepsItsMode) {
    if (tool_is_windows()) GTEST_SKIP() << "the Windows build sees no links (nor does Wine show it Linux ones)";
    sample_service service;
    working_folder folder(config_for(service), "");
    // A chain of relative links, each relative to the folder it stands in.
    fs::create_directory(folder.root / "chain");
    const fs::path target = folder.root / "chain" / "list.txt";
    write_bytes(target, to_tool("a\nb\nc"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("list.txt", folder.root / "chain" / "second.txt");
    fs::remove(folder.work / to_path("词库.txt"));
    fs::create_symlink("../chain/second.txt", folder.work / to_path("词库.txt"));
    EXPECT_EQ(run_tool(folder, "").status, 0);
    EXPECT_TRUE(fs::is_symlink(folder.work / to_path("词库.txt")));
    EXPECT_EQ(read_bytes(target), "");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folder.articles().size(), 3u);
}

TEST(KeywordFile, ConsoleLinesStayWholeWithManyWorkers) {
    const std::string title(240, 'T');  // as long as a file name may be
    sample_service service({"--title", title});
    const std::string list = numbered("k", 300);
    working_folder folder(config_for(service, "'concurrency': 16"), to_tool(list));
    run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0);
    std::string before;
    for (const std::string& line : lines_of(run_part(result.output))) {
        const bool path = line == "写出到： 输出文章/" + title + ".html";
        const bool whole = line.starts_with("并发 ") || path || (line.starts_with("k") && line.ends_with(" 200")) ||
                           line == closing;
        EXPECT_TRUE(whole) << line.substr(0, 80);
        if (path) {
            EXPECT_TRUE(before.starts_with("k") && before.ends_with(" 200")) << "not after its status line";
        }
        before = line;
    }
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;  // its allocator keeps freed memory a while
#else
constexpr bool sanitized_build = false;
#endif

// Replies a service should never send, against the real binary: what the
// console shows, what is recorded, and what the tool may hold in memory (not
// measured on a sanitized build; the benchmark measures the release build too).
TEST(HostileReplies, FailOrAreWrittenSafelyWithinBoundedMemory) {
    temp_folder bodies;
    const auto body_file = [&](const std::string& name, const std::string& bytes) {
        write_bytes(bodies.root / name, bytes);
        return shell_path(bodies.root / name);
    };
    const std::string deep_body = R"({"data":{"title":"d","content":"c","a":)" + std::string(63 << 20, '[');
    const std::string big_body = R"({"data":{"title":"big","content":")" + std::string(60 << 20, 'x') + "\"}}";
    const struct {
        const char* what;
        std::vector<std::string> service;
        std::string keyword;
        std::string printed;       // after the start line
        bool fails;
        std::string article;       // its name, when one is written
        long body_mib = 0;         // the memory bound: 3 x the body + 16 MiB over a plain run
    } cases[] = {
        {"63 MiB of nesting", {"--body-file", body_file("deep", deep_body)}, "k", "k 200\n", true, "", 63},
        {"a valid 60 MiB article", {"--body-file", body_file("big", big_body)}, "k",
         "k 200\n写出到： 输出文章/big.html\n", false, "big.html", 60},
        {"control characters and a right-to-left override in the title",
         {"--title", "a\x07\x1b" "b\x7f\u202egpj.exe"}, "k\x1b[31m",
         "k\\x1b[31m 200\n写出到： 输出文章/a  b  gpj.exe.html\n", false, "a  b  gpj.exe.html"},
        {"an unknown charset", {"--charset", "no-such-charset", "--body-file", body_file("plain", R"({"data":{"title":"t","content":"c"}})")},
         "k", "k 200\n", true, ""},
        {"a body over 64 MiB", {"--pad-bytes", std::to_string(65 << 20)}, "k", "k 200\n", true, ""},
    };
    long plain_peak = 0;
    {
        sample_service service;
        working_folder folder(config_for(service), "k");
        plain_peak = run_tool(folder, "").peak_kib;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_service service(c.service);
        working_folder folder(config_for(service), to_tool(c.keyword));
        run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(run_part(result.output), "并发 0\n" + c.printed + closing);
        EXPECT_EQ(folder.failures(), c.fails ? c.keyword + "\n" : "(none)");
        EXPECT_EQ(folder.keywords(), "");
        EXPECT_EQ(folder.articles(), c.article.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.article});
        if (c.body_mib && (tool_is_windows() || !sanitized_build)) {
            EXPECT_LT(result.peak_kib - plain_peak, (3 * c.body_mib + 16) * 1024) << "peak " << result.peak_kib << " KiB";
        }
    }
}

TEST(HostileReplies, AClosedOutputDoesNotEndTheRun) {
    sample_service service;
    const std::string list = numbered("词", 300);
    working_folder folder(config_for(service), to_tool(list));
    const std::string status = shell_path(folder.root / "status");
    const std::string tool = tool_is_windows() ? "wine '" + std::string(std::getenv("ARTICLE_BATCH_EXE")) + "'"
                                               : std::string("'") + ARTICLE_BATCH_BINARY + "'";
    ASSERT_EQ(run_shell("cd '" + shell_path(folder.work) + "' && (" + tool + " < /dev/null; echo $? > '" + status +
                        "') | head -1 > /dev/null"),
              0);
    EXPECT_EQ(read_bytes(folder.root / "status"), "0\n");
    EXPECT_EQ(folder.keywords(), "");
    EXPECT_EQ(folder.articles().size(), 300u);
}

}  // namespace
