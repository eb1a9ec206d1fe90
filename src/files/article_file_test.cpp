#include "files/article_file.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "failure.h"
#include "files/article_names.h"
#include "files/article_temporary.h"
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
        {"keep.\u200b\u00ad..", "keep.\u200b\u00ad.."},   // format characters and dots stay
        {"a\x01\x1b\x7f\u0085\u009b.txt", "a     .txt"},  // controls do not
        {"abc\u202egpj.exe", "abc gpj.exe"},              // nor bidi controls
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
        {"NUL.html", "_NUL.html"},
        {"aux.html", "_aux.html"},
        {"CoM1.txt.html", "_CoM1.txt.html"},
        {"lpt9.html", "_lpt9.html"},
        {"con .html", "_con .html"},
        {"COM\u00b2.html", "_COM\u00b2.html"},
        {"CONOUT$.html", "_CONOUT$.html"},
        {"_NUL.html", "__NUL.html"},
        {"nul", "_nul"},
        {"a. ", "a. _"},
        {"a..", "a.._"},
        {"a. _", "a. __"},
        {"NUL.", "_NUL._"},
        {"COM0.html", "_COM0.html"},
        {"lpt0.txt", "_lpt0.txt"},
        // ordinary names stay as they are
        {"COM10.html", "COM10.html"},
        {"nullable.html", "nullable.html"},
        {"a.html", "a.html"},
        {"CON_.html", "CON_.html"},
        {"a_", "a_"},
        {"", ""},
        {"___", "___"},
        {"_", "_"},
        {"x NUL.html", "x NUL.html"},
    };
    std::set<std::string> safe_names;
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_name(c.name), c.safe) << c.name;
        safe_names.insert(windows_file_name(c.name));
    }
    EXPECT_EQ(safe_names.size(), std::size(cases));
    EXPECT_EQ(article_path("NUL", "html"),
              windows_file_names ? "输出文章/_NUL.html" : "输出文章/NUL.html");
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The hashes are written out: the same title must get the same name in every run and on every
// platform.
TEST(ArticleName, LongNamesAreCutBetweenCharactersAndEndInTheTitlesHash) {
    using enum name_rules;
    const std::string astral = "\U0001D49C";  // 4 bytes of UTF-8, 2 UTF-16 units
    const struct {
        std::string title;
        const char* numbering;
        name_rules rules;
        std::string name;  // with the suffix html
    } cases[] = {
        {"春天", "", posix, "春天.html"},
        {repeated("a", 250), "", posix, repeated("a", 250) + ".html"},  // 255 bytes: as it is
        {repeated("a", 251), "", posix, repeated("a", 241) + "~76a91619.html"},
        // 85 Chinese characters are 255 bytes: with the suffix too many, cut to 240 bytes.
        {repeated("春", 85), "", posix, repeated("春", 80) + "~50d10d24.html"},
        {repeated("春", 84) + "夏", "", posix,
         repeated("春", 80) + "~6d858c97.html"},  // one prefix, its own hash
        {repeated("春", 85), "", windows, repeated("春", 85) + ".html"},
        {repeated("中", 250), "", windows, repeated("中", 250) + ".html"},  // 255 UTF-16 units
        {repeated("中", 251), "", windows, repeated("中", 241) + "~bd65ced0.html"},
        // 241 units are free for the title: 120 characters of two, never half of a surrogate pair.
        {repeated(astral, 130), "", windows, repeated(astral, 120) + "~7a4f8a23.html"},
        {repeated(astral, 130), "", posix, repeated(astral, 60) + "~7a4f8a23.html"},
        {repeated("x", 300), " (2)", windows, repeated("x", 237) + "~fc258aca (2).html"},
        {repeated("x", 300), " (2)", posix, repeated("x", 237) + "~fc258aca (2).html"},
        {"a/b:c", " (3)", windows, "a b c (3).html"},
        // A device name gets its underscore, and the cut one character more.
        {"con." + repeated("y", 300), "", windows, "_con." + repeated("y", 236) + "~2484ce9a.html"},
        {"con." + repeated("y", 300), "", posix, "con." + repeated("y", 237) + "~2484ce9a.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(article_name(c.title, "html", c.numbering, c.rules), c.name)
            << c.title.substr(0, 12) << " " << c.title.size() << " bytes, "
            << (c.rules == windows ? "Windows" : "POSIX");
    }
    EXPECT_EQ(article_path(repeated("a", 251), "html"),
              "输出文章/" + repeated("a", 241) + "~76a91619.html");
    EXPECT_THROW(article_name(repeated("x", 300), repeated("s", 250), "", posix), failure);
}

TEST(SuffixRefusal, CharactersNoNameHoldsADotAtTheEndOnWindowsAndTooLong) {
    using enum name_rules;
    const auto character = [](const std::string& shown) {
        return "后缀中不能有字符 “" + shown + "”，请重新输入。";
    };
    const std::string too_long = "后缀太长，请重新输入。";
    const struct {
        std::string suffix;
        std::string posix_refusal, windows_refusal;  // "": taken
    } cases[] = {
        {"txt", "", ""},
        {" txt", "", ""},
        {".txt", "", ""},
        {"", "", ""},
        {"html/../../x", character("/"), character("/")},
        {"t\x01xt", character("\\x01"), character("\\x01")},
        {"txt\x7f", character("\\x7f"), character("\\x7f")},
        {"t\u0085", character("\\x85"), character("\\x85")},
        {"txt:", "", character(":")},
        {"*.txt", "", character("*")},
        {"a\\b", "", character("\\")},
        {"a?b<c>d|e\"", "", character("?")},
        {"\"", "", character("\"")},
        {"txt.", "", "后缀不能以 “.” 结尾，请重新输入。"},
        {"txt ", "", "后缀不能以 “ ” 结尾，请重新输入。"},
        // "~" and 8 hex digits, the dot and the suffix must fit in 255.
        {repeated("a", 245), "", ""},
        {repeated("a", 246), too_long, too_long},
        {repeated("中", 81), "", ""},
        {repeated("中", 82), too_long, ""},
        {repeated("中", 245), too_long, ""},
        {repeated("中", 246), too_long, too_long},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suffix_refusal(c.suffix, posix).value_or(""), c.posix_refusal) << c.suffix;
        EXPECT_EQ(suffix_refusal(c.suffix, windows).value_or(""), c.windows_refusal) << c.suffix;
    }
}

// As NTFS compares names, for ASCII letters.
std::string ascii_upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

TEST(ArticleNames, NamesThatDifferOnlyInCaseAreNumberedAndTheSameTitleKeepsItsName) {
    article_names names(ascii_upper);
    const auto take = [&](const std::string& stem) {
        return names.take(stem + ".html", [&](unsigned number) {
            return stem + " (" + std::to_string(number) + ").html";
        });
    };
    const struct {
        const char* stem;
        const char* name;
    } steps[] = {
        {"Apple", "Apple.html"},
        {"APPLE", "APPLE (2).html"},
        {"apple", "apple (3).html"},
        {"APPLE (2)",
         "APPLE (2) (2).html"},       // a title of that name has no claim on the numbered one
        {"APPLE", "APPLE (2).html"},  // written again: the same file
        {"Apple", "Apple.html"},
        {"x (2)", "x (2).html"},
        {"x", "x.html"},
        {"X", "X (3).html"},
        {"X (2)", "X (2) (2).html"},
        {"中文", "中文.html"},
    };
    for (const auto& step : steps) EXPECT_EQ(take(step.stem), step.name) << step.stem;
    names.clear();  // a new run
    EXPECT_EQ(take("APPLE"), "APPLE.html");
    EXPECT_EQ(take("Apple"), "Apple (2).html");
}

TEST(ArticleNames, WorkersTakingAtOnceNeverShareAName) {
    article_names names(ascii_upper);
    const std::vector<std::string> stems = {"abc", "ABC", "Abc", "aBc", "abC", "ABc", "aBC", "AbC"};
    std::vector<std::vector<std::string>> taken(4);
    std::vector<std::thread> workers;
    for (std::size_t worker = 0; worker < taken.size(); ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 50; ++round)
                for (const std::string& stem : stems)
                    taken[worker].push_back(names.take(stem + ".html", [&](unsigned number) {
                        return stem + " (" + std::to_string(number) + ").html";
                    }));
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Each title has one name in the whole run, and no two titles' names are one on NTFS.
    std::set<std::string> folded;
    for (const std::string& name : taken[0]) folded.insert(ascii_upper(name));
    EXPECT_EQ(folded.size(), stems.size());
    for (const auto& names_of_worker : taken) EXPECT_EQ(names_of_worker, taken[0]);
}

TEST(ArticleFile, PathAndWriteReplacesTheOldText) {
    EXPECT_EQ(article_path("a/b:c", "html"), "输出文章/a b c.html");
    EXPECT_EQ(article_path("", " .txt"), "输出文章/. .txt");
    temp_folder folder;
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(folder.work);
    std::filesystem::create_directory(to_path("输出文章"));
    claim_output_folder();  // the run's folder of temporaries
    const auto write = [](std::uint64_t number, const std::string& path, std::string_view content) {
        place_article(real_disk(), write_article_temporary(real_disk(), number, content, true),
                      path, true);
    };
    write(1, "输出文章/春 天.html", "a long old article");
    write(2, "输出文章/春 天.html", "新\n");
    EXPECT_EQ(read_bytes(folder.work / to_path("输出文章/春 天.html")),
              "新" + std::string(native_line_end));
    // A name the article can't have is the keyword's own failure, not the disk's; no temporary
    // stays.
    std::filesystem::create_directory(to_path("输出文章/文件夹.html"));
    for (const std::string path : {"输出文章/无此文件夹/x.html", "输出文章/文件夹.html"}) {
        try {
            write(3, path, "x");
            ADD_FAILURE() << path;
        } catch (const failure& cause) {
            EXPECT_NE(cause.kind, fault::disk) << cause.what();
        }
    }
    leave_output_folder();
    EXPECT_EQ(folder_names(folder.work / to_path("输出文章")),
              (std::vector<std::string>{"文件夹.html", "春 天.html"}));
    std::filesystem::current_path(was);
}

// What the disk refuses is said once for the output folder, in the system's
// words; a failure of the article's own name goes on as it came.
TEST(ArticleFile, ARefusalOfTheDiskIsSaidForTheFolderWithItsCause) {
    const struct {
        bool in_rename;  // else in writing the temporary, whose name is the run's: any failure is
                         // the disk's
        failure refused;
        std::string said;
        fault kind;
    } cases[] = {
        {false, failure("无法写入 输出文章/~t.tmp", "磁盘已满", fault::disk),
         "无法在 输出文章 中写入文章：磁盘已满", fault::disk},
        {false, failure("无法打开 输出文章/~t.tmp 写入", "没有权限", fault::keyword),
         "无法在 输出文章 中写入文章：没有权限", fault::disk},
        {false, failure("文件名含有NUL字符"), "无法在 输出文章 中写入文章：文件名含有NUL字符",
         fault::disk},
        {true, failure("无法写入 输出文章/春.html", "磁盘或文件夹是只读的", fault::disk),
         "无法在 输出文章 中写入文章：磁盘或文件夹是只读的", fault::disk},
        {true, failure("无法写入 输出文章/春.html", "这是一个文件夹", fault::keyword),
         "无法写入 输出文章/春.html：这是一个文件夹", fault::keyword},
    };
    for (const auto& c : cases) {
        std::vector<std::string> removed;
        disk_io disk;
        disk.write = [&](const std::string&, std::string_view, const write_options&) {
            if (!c.in_rename) throw c.refused;
        };
        disk.rename = [&](const std::string&, const std::filesystem::path&, bool,
                          const std::string&) { throw c.refused; };
        disk.remove = [&](const std::string& path) { removed.push_back(path); };
        try {
            place_article(disk, write_article_temporary(disk, 1, "x", false), "输出文章/春.html",
                          false);
            ADD_FAILURE() << c.said;
        } catch (const failure& cause) {
            EXPECT_EQ(std::string(cause.what()), c.said);
            EXPECT_TRUE(cause.kind == c.kind) << c.said;
        }
        EXPECT_EQ(removed.size(), 1u) << c.said;  // the temporary, written or not
    }
}

}  // namespace
