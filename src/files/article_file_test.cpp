#include "files/article_file.h"

#include <gtest/gtest.h>

#include <set>

#include "failure.h"
#include "platform/file_system.h"
#include "testing/temp_folder.h"
#include "unicode/utf8.h"

namespace {

TEST(FormatFilename, ReplacesForbiddenAndWhiteSpaceCharacters) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"a/b:c", "a b c"},
        {"???", "   "},
        {"", ""},
        {"春天\u3000的诗", "春天 的诗"},
        {"\\*<>|\"x", "      x"},
        {"tab\there", "tab here"},
        {"line end\n", "line end "},
        {"\r\n\v\f\x1c\x1d\x1e\x1f", "        "},
        {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f", "         "},
        {"keep.\u200b\u00ad..", "keep.\u200b\u00ad.."},  // format characters and dots stay
        {"a\x01\x1b\x7f\u0085\u009b.txt", "a     .txt"},        // controls do not
        {"abc\u202egpj.exe", "abc gpj.exe"},                       // nor bidi controls
        {"\u200e\u2066x\u2069", "  x "},
    };
    for (const auto& c : cases) EXPECT_EQ(format_filename(c.title), c.name) << c.title;
}

TEST(FormatFilename, ExactlyTheseCharactersAreReplaced) {
    int replaced = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string character;
        append_utf8(character, c);
        if (format_filename(character) == " ") ++replaced;
    }
    // The white space (the ordinary one among it), the nine, the 55 controls that
    // are not white space, and the 12 bidi controls.
    EXPECT_EQ(replaced, 29 + 9 + 55 + 12);
}

TEST(WindowsFileName, DevicesAndTrailingDotsGetAnUnderscoreAndNeverMeet) {
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {
        {"NUL.html", "_NUL.html"},       {"aux.html", "_aux.html"},    {"CoM1.txt.html", "_CoM1.txt.html"},
        {"lpt9.html", "_lpt9.html"},     {"con .html", "_con .html"},  {"COM\u00b2.html", "_COM\u00b2.html"},
        {"CONOUT$.html", "_CONOUT$.html"}, {"_NUL.html", "__NUL.html"}, {"nul", "_nul"},
        {"a. ", "a. _"},                 {"a..", "a.._"},              {"a. _", "a. __"},
        {"NUL.", "_NUL._"},              {"COM0.html", "_COM0.html"},  {"lpt0.txt", "_lpt0.txt"},
        // ordinary names stay as they are
        {"COM10.html", "COM10.html"}, {"nullable.html", "nullable.html"}, {"a.html", "a.html"},
        {"CON_.html", "CON_.html"},   {"a_", "a_"},                       {"", ""},
        {"___", "___"},               {"_", "_"},                         {"x NUL.html", "x NUL.html"},
    };
    std::set<std::string> safe_names;
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_name(c.name), c.safe) << c.name;
        safe_names.insert(windows_file_name(c.name));
    }
    EXPECT_EQ(safe_names.size(), std::size(cases));
    EXPECT_EQ(article_path("NUL", "html"), windows_file_names ? "输出文章/_NUL.html" : "输出文章/NUL.html");
}

TEST(ArticleFile, PathAndWriteReplacesTheOldText) {
    EXPECT_EQ(article_path("a/b:c", "html"), "输出文章/a b c.html");
    EXPECT_EQ(article_path("", " .txt"), "输出文章/. .txt");
    temp_folder folder;
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(folder.work);
    std::filesystem::create_directory(to_path("输出文章"));
    const auto write = [](std::uint64_t number, const std::string& path, std::string_view content) {
        place_article(real_disk(), write_article_temporary(real_disk(), number, content, true), path, true);
    };
    write(1, "输出文章/春 天.html", "a long old article");
    write(2, "输出文章/春 天.html", "新\n");
    EXPECT_EQ(read_bytes(folder.work / to_path("输出文章/春 天.html")), "新" + std::string(native_line_end));
    // A name the article can't have is the keyword's own failure, not the disk's; no temporary stays.
    std::filesystem::create_directory(to_path("输出文章/文件夹.html"));
    for (const std::string path : {"输出文章/无此文件夹/x.html", "输出文章/文件夹.html"}) {
        try {
            write(3, path, "x");
            ADD_FAILURE() << path;
        } catch (const failure& cause) {
            EXPECT_FALSE(cause.of_disk) << cause.what();
        }
    }
    EXPECT_EQ(folder_names(folder.work / to_path("输出文章")), (std::vector<std::string>{"文件夹.html", "春 天.html"}));
    std::filesystem::current_path(was);
}

}  // namespace
