/*
 * Checks splitting text into lines, and reading, writing, appending to, replacing and cutting
 * files on disk. The first tests work in memory; the rest use a temporary folder, set up and
 * checked mostly with raw bytes, because reading back through the line splitter would hide which
 * line end was written. The guarded steps take an identity obtained beforehand and report an
 * outcome, so their tests look at both that outcome and the file left behind.
 */
#include "files/text_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "failure.h"
#include "platform/file_system.h"
#include "testing/temp_folder.h"

namespace {

// Copies each line into a string of its own, so that the result compares with a plain vector.
std::vector<std::string> lines_of(const line_list& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines[i]);
    return out;
}

using lines = std::vector<std::string>;

TEST(SplitLines, EveryLineEndEndsOneLine) {
    // A final line end opens no further line: "a\nb\n" gives two lines, while "\n" alone gives one
    // empty line. A carriage return and line feed together count as one end, so "a\n\r\nb" has a
    // single empty line in the middle. The literals are broken after \x1c and the like because a
    // hex escape would swallow a following digit or letter such as 4 or b.
    const struct {
        std::string text;
        lines expected;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"1\v2\f3\x1c"
         "4\x1d"
         "5\x1e"
         "6",
         {"1", "2", "3", "4", "5", "6"}},
        {"甲\u0085乙\u2028丙\u2029丁", {"甲", "乙", "丙", "丁"}},
        {"a\x1f"
         "b\tc ",
         {"a\x1f"
          "b\tc "}},  // US, tab and spaces end nothing; nothing is trimmed
        {"\xEF\xBB\xBFkey", {"\xEF\xBB\xBFkey"}},  // a byte-order mark is kept
    };
    for (const auto& c : cases) {
        line_list split = split_lines(c.text, "t");
        EXPECT_EQ(lines_of(split), c.expected) << c.text;
        // Whatever ended the lines, the joined text has one "\n" between them and none at the end:
        // "a\r\nb\r\n" becomes "a\nb".
        std::string joined;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            joined += (i ? "\n" : "") + c.expected[i];
        EXPECT_EQ(split.joined, joined);
        EXPECT_EQ(split.first(split.size()), joined);
    }
}

TEST(SplitLines, RejectsTextThatIsNotUtf8) {
    const std::string cases[] = {
        "\xff",
        "a\x80",
        "\xc3",
        "\xc0\xaf",          // stray, cut short, overlong '/'
        "\xe0\x80\xaf",      // overlong three-byte form
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "ok\n\xe4\xb8",      // a Chinese character cut short at the end
    };
    for (const std::string& text : cases) {
        try {
            // The name given here isn't opened; it only has to turn up in the failure's message.
            split_lines(text, "词库.txt");
            ADD_FAILURE() << "accepted " << testing::PrintToString(text);
        } catch (const failure& f) {
            EXPECT_NE(std::string(f.what()).find("词库.txt"), std::string::npos);
            EXPECT_NE(std::string(f.what()).find("UTF-8"), std::string::npos);
        }
    }
}

TEST(LineList, FirstLinesAndNativeSize) {
    line_list split = split_lines("甲\r\nbb\n\nc", "t");
    EXPECT_EQ(split.first(0), "");
    EXPECT_EQ(split.first(2), "甲\nbb");
    // Two lines have one break between them. "甲\nbb" is 3 + 1 + 2 = 6 bytes, so the native size is
    // 7 where a line end is "\r\n" and 6 where it is "\n".
    EXPECT_EQ(split.native_size(2), split.first(2).size() + (native_line_end.size() - 1));
    split.pop_back();
    split.pop_back();
    EXPECT_EQ(lines_of(split), (lines{"甲", "bb"}));
    EXPECT_EQ(split.first(4), "甲\nbb\n\nc");  // dropped lines keep their text
}

class TextFile : public testing::Test {
   protected:
    std::string path(const std::string& name) { return path_text(folder.work) + "/" + name; }
    // The framework builds a new fixture for each test, so no test sees files left by another.
    temp_folder folder;
};

TEST_F(TextFile, WritesNativeLineEndsUnderChineseNames) {
    write2file(path("词库.txt"), "a\nb");
    EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")),
              "a" + std::string(native_line_end) + "b");
    // Writing empty text must clear the old content and add no line end.
    write2file(path("词库.txt"), "");
    EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "");
}

TEST_F(TextFile, AppendCreatesThenAdds) {
    // The first call finds no file and has to create it. Appending puts nothing between the
    // pieces, so each text brings its own line end.
    append2file(path("失败的关键字.txt"), "甲\n");
    append2file(path("失败的关键字.txt"), "乙\n");
    const std::string end(native_line_end);
    EXPECT_EQ(read_bytes(folder.work / to_path("失败的关键字.txt")), "甲" + end + "乙" + end);
}

TEST_F(TextFile, ReadsWhatWasWritten) {
    // Raw bytes fix the line ends on every platform. The last line has only spaces and no line
    // end, and must still be kept.
    write_bytes(folder.work / to_path("过滤词.txt"), "甲\r\n\r\n乙\r\n  ");
    EXPECT_EQ(lines_of(read_file(path("过滤词.txt"))), (lines{"甲", "", "乙", "  "}));
}

TEST_F(TextFile, FailuresNameTheFile) {
    std::filesystem::create_directory(folder.work / to_path("文件夹"));
    write_bytes(folder.work / to_path("坏.txt"), "ok\n\xff\n");
    for (std::string name : {"不存在.txt", "文件夹", "坏.txt"}) {
        try {
            read_file(path(name));
            ADD_FAILURE() << name;
        } catch (const failure& f) {
            EXPECT_NE(std::string(f.what()).find(name), std::string::npos) << f.what();
        }
    }
    EXPECT_THROW(write2file(path("无此文件夹/a.txt"), "x"), failure);
    EXPECT_THROW(write2file(path("文件夹"), "x"), failure);
    // The length 3 keeps the zero byte in the name; without it the string would stop at "a" and
    // the write would have a valid path.
    EXPECT_THROW(write2file(path(std::string("a\0b", 3)), "x"), failure);
}

TEST_F(TextFile, ReplaceKeepsWholeText) {
    write2file(path("词库.txt"), "old");
    // Takes the identity right before each replacement, so the file is as expected and only the
    // replacement itself is tested.
    const auto replace = [&](const std::string& name, std::string_view text) {
        return replace_file_if_unchanged(real_disk(), path(name), text, identify(path(name)),
                                         guard::exclusive);
    };
    EXPECT_EQ(replace("词库.txt", "a\nb\nc").outcome, guarded_step::done);
    EXPECT_EQ(lines_of(read_file(path("词库.txt"))), (lines{"a", "b", "c"}));
    EXPECT_EQ(folder_names(folder.work), (lines{"词库.txt"}));  // no temporary file left
    EXPECT_THROW(replace("无此文件夹/a.txt", "x"), failure);
}

// Cut, replace and read act only on the file as it was expected, and leave one
// that changed meanwhile, or that another program holds, as it is.
TEST_F(TextFile, GuardedStepsActOnlyOnTheFileTheyExpect) {
    const std::string file = path("词库.txt");
    const auto outside_write = [&] { write_bytes(folder.work / to_path("词库.txt"), "outside"); };
    // Each step starts from "a\nb": the cut keeps one byte, the replacement leaves "x", and the
    // read changes nothing.
    const struct {
        const char* what;
        std::function<guarded_step(const file_identity&)> step;
        std::string after;  // the file's bytes when the step was done
    } cases[] = {
        {"cut",
         [&](const file_identity& was) { return cut_if_unchanged(file, was, 1, guard::exclusive); },
         "a"},
        {"replace",
         [&](const file_identity& was) {
             return replace_file_if_unchanged(real_disk(), file, "x", was, guard::exclusive);
         },
         "x"},
        {"read", [&](const file_identity& was) { return read_if_unchanged(file, was); }, "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten before each part, since the step or edit before it may have left other bytes.
        write_bytes(folder.work / to_path("词库.txt"), "a\nb");
        guarded_step step = c.step(*identify(file));
        EXPECT_EQ(step.outcome, guarded_step::done);
        EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), c.after);
        if (std::string(c.what) == "read") {
            EXPECT_EQ(step.bytes, "a\nb");
        }

        // Written by another program after the run last looked: an in-place edit
        // of the same size with its time put back is seen too.
        write_bytes(folder.work / to_path("词库.txt"), "a\nb");
        const file_identity was = *identify(file);
        // Both texts are three bytes and the time is restored, so an identity of size and write
        // time alone would still match, and the step would act on the other program's text.
        const auto write_time = std::filesystem::last_write_time(folder.work / to_path("词库.txt"));
        write_bytes(folder.work / to_path("词库.txt"), "c\nd");
        std::filesystem::last_write_time(folder.work / to_path("词库.txt"), write_time);
        EXPECT_EQ(c.step(was).outcome, guarded_step::changed);
        EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "c\nd");

        // Held open by another program.
        write_bytes(folder.work / to_path("词库.txt"), "a\nb");
        {
            // Append mode opens the file without emptying it. The identity is taken while it is
            // open, so the step is refused for the open handle and not for a change.
            std::ofstream holder(folder.work / to_path("词库.txt"), std::ios::app);
            EXPECT_EQ(c.step(*identify(file)).outcome, guarded_step::in_use);
        }
        EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "a\nb");
        EXPECT_EQ(folder_names(folder.work), (lines{"词库.txt"}));  // no temporary file left
    }
    // A file made where none was expected is not replaced.
    std::filesystem::remove(folder.work / to_path("词库.txt"));
    outside_write();
    // No identity means no file was expected, so the one now there counts as a change.
    EXPECT_EQ(
        replace_file_if_unchanged(real_disk(), file, "x", std::nullopt, guard::exclusive).outcome,
        guarded_step::changed);
    EXPECT_EQ(read_bytes(folder.work / to_path("词库.txt")), "outside");
}

}  // namespace
