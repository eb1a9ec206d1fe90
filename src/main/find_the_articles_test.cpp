// Where the articles are found: the names titles and the suffix make, however
// long or alike the titles are, and however long the paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "files/article_file.h"
#include "platform/file_system.h"
#include "testing/working_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(FindTheArticles, TitlesAndSuffixMakeTheFileNames) {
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
        EXPECT_NE(read_bytes(folder.work / to_path("输出文章") / to_path(c.file)).find("关于first"),
                  std::string::npos);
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
        EXPECT_NE(result.output.find("写出到： 输出文章/" + name + "\n"), std::string::npos)
            << name;
        EXPECT_NE(
            read_bytes(work / to_path("输出文章") / to_path(name)).find("关于" + title + "的"),
            std::string::npos)
            << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), titles.size());
    EXPECT_EQ(folder_names(work / to_path("输出文章")),
              std::vector<std::string>(names.begin(), names.end()));
}

TEST(FindTheArticles, EveryTitleGetsAFileHoweverLong) {
    // Wine keeps a Windows name as a Linux one, at most 255 bytes: only ASCII names of 255 fit
    // there.
    const std::vector<std::string> titles =
        tool_is_windows()
            ? std::vector<std::string>{std::string(300, 'x') + "1", std::string(300, 'x') + "2",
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

TEST(FindTheArticles, ArticlePathsOfMoreThan260CharactersAreWritten) {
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
    EXPECT_GT(
        shown_path(folder.work / to_path("输出文章") / to_path(std::string(100, 'y') + ".html"))
            .size(),
        300u);
    expect_articles(folder.work, titles, result);
    EXPECT_FALSE(fs::exists(folder.work / to_path("失败的关键字.txt")));
    EXPECT_EQ(read_text(folder.work / to_path("词库.txt")), "");
}

// As the file system compares names: on Windows (NTFS) regardless of case.
TEST(FindTheArticles, TitlesThatDifferOnlyInCaseKeepFilesOfTheirOwn) {
    const struct {
        std::string title;
        std::string windows_name;  // before ".html"
    } taken[] = {
        // in the order taken, from the list's end
        {"Apple", "Apple"},
        {"APPLE", "APPLE (2)"},
        {"apple", "apple (3)"},
        {"APPLE (2)", "APPLE (2) (2)"},  // its own title, not the numbered one's
        {"APPLE", "APPLE (2)"},          // the same title again: the same file, written over
        {"Äpfel", "Äpfel"},
        {"äpfel", "äpfel (2)"},
        {"Σσ", "Σσ"},
        {"ΣΣ", "ΣΣ (2)"},
        {"ＡＢ", "ＡＢ"},
        {"ａｂ", "ａｂ (2)"},
        {"x (2)", "x (2)"},
        {"x", "x"},
        {"X", "X (3)"},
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
        EXPECT_NE(read_bytes(folder.work / to_path("输出文章") / to_path(name))
                      .find("<h1>" + t.title + "</h1>"),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(run_part(result.output), "并发 0\n" + shown + closing);
    EXPECT_EQ(folder.articles(), std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace
