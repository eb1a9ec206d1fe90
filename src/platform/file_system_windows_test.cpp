// The Windows file system's own helpers, under Wine.
#include "platform/file_system_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(LongPath, AbsoluteWithBackslashesAfterThePrefix) {
    const std::wstring here = std::filesystem::current_path().native();
    const std::wstring x(300, L'x'), y(300, L'y');
    const struct {
        std::wstring path, long_form;
    } cases[] = {
        {L"输出文章/a.html", L"\\\\?\\" + here + L"\\输出文章\\a.html"},
        {L".", L"\\\\?\\" + here},
        {L"a/./b/../c.txt", L"\\\\?\\" + here + L"\\a\\c.txt"},
        {x + L"/" + y + L".html", L"\\\\?\\" + here + L"\\" + x + L"\\" + y + L".html"},  // past MAX_PATH
        {L"C:/x\\y.txt", L"\\\\?\\C:\\x\\y.txt"},
        {L"\\\\server\\share\\x.txt", L"\\\\?\\UNC\\server\\share\\x.txt"},
        {L"\\\\?\\C:\\x.", L"\\\\?\\C:\\x."},  // already the long form: as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(long_path(std::filesystem::path(c.path)), c.long_form) << path_text(c.path);
}

TEST(CaseFoldedName, UpperCaseAsTheFileSystemComparesNames) {
    const struct {
        const char* name;
        const char* folded;
    } cases[] = {
        {"Apple.html", "APPLE.HTML"}, {"äpfel", "ÄPFEL"}, {"Σσ", "ΣΣ"}, {"ａｂ", "ＡＢ"},
        {"中文 (2).txt", "中文 (2).TXT"}, {"i", "I"},  // no language's rules: never a dotted İ
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(case_folded_name(c.name), c.folded) << c.name;
}

}  // namespace
