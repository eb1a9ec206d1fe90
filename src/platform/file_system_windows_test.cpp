// The Windows file system's own helpers, under Wine.
#include "platform/file_system_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "testing/temp_folder.h"

namespace {

// Relative rows are expected under the current folder, because long_path makes a path absolute
// before adding the prefix. Nothing is opened, so none of the paths has to exist.
TEST(LongPath, AbsoluteWithBackslashesAfterThePrefix) {
    const std::wstring here = std::filesystem::current_path().native();
    // Joined with "/" and ".html" these make 606 characters, over the MAX_PATH buffer long_path
    // starts with, so its loop must grow the buffer and ask GetFullPathNameW again.
    const std::wstring x(300, L'x'), y(300, L'y');
    const struct {
        std::wstring path, long_form;
    } cases[] = {
        {L"输出文章/a.html", L"\\\\?\\" + here + L"\\输出文章\\a.html"},
        {L".", L"\\\\?\\" + here},
        {L"a/./b/../c.txt", L"\\\\?\\" + here + L"\\a\\c.txt"},
        {x + L"/" + y + L".html",
         L"\\\\?\\" + here + L"\\" + x + L"\\" + y + L".html"},  // past MAX_PATH
        {L"C:/x\\y.txt", L"\\\\?\\C:\\x\\y.txt"},
        {L"\\\\server\\share\\x.txt", L"\\\\?\\UNC\\server\\share\\x.txt"},
        {L"\\\\?\\C:\\x.", L"\\\\?\\C:\\x."},  // already the long form: as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(long_path(std::filesystem::path(c.path)), c.long_form) << path_text(c.path);
}

// Characters without case, such as digits and Chinese, must come back unchanged. The empty name
// returns before LCMapStringEx, which rejects a zero length and would turn it into a failure.
TEST(CaseFoldedName, UpperCaseAsTheFileSystemComparesNames) {
    const struct {
        const char* name;
        const char* folded;
    } cases[] = {
        {"Apple.html", "APPLE.HTML"},
        {"äpfel", "ÄPFEL"},
        {"Σσ", "ΣΣ"},
        {"ａｂ", "ＡＢ"},
        {"中文 (2).txt", "中文 (2).TXT"},
        {"i", "I"},  // no language's rules: never a dotted İ
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(case_folded_name(c.name), c.folded) << c.name;
}

// Both busy codes must give one fixed text, while the other rows take theirs from error_text.
// ERROR_ACCESS_DENIED stays with the keyword, unlike EACCES on POSIX.
TEST(WindowsError, KindAndCauseByCode) {
    const struct {
        DWORD error;
        fault kind;
        const char* cause;  // null: the system's own words, which differ by version
    } cases[] = {
        {ERROR_SHARING_VIOLATION, fault::busy, "文件正被其他程序使用"},
        {ERROR_LOCK_VIOLATION, fault::busy, "文件正被其他程序使用"},
        {ERROR_WRITE_PROTECT, fault::disk, "磁盘或文件夹是只读的"},
        {ERROR_NOT_READY, fault::disk, nullptr},
        {ERROR_CRC, fault::disk, "磁盘读写出错"},
        {ERROR_HANDLE_DISK_FULL, fault::disk, "磁盘已满"},
        {ERROR_DISK_FULL, fault::disk, "磁盘已满"},
        {ERROR_IO_DEVICE, fault::disk, "磁盘读写出错"},
        {ERROR_ACCESS_DENIED, fault::keyword,
         "没有权限"},  // the target's own: a folder, a read-only file
        {ERROR_FILE_NOT_FOUND, fault::keyword, "找不到该文件或文件夹"},
        {ERROR_PATH_NOT_FOUND, fault::keyword, "找不到该文件或文件夹"},
        {ERROR_ALREADY_EXISTS, fault::keyword, "已有同名的文件或文件夹"},
    };
    for (const auto& c : cases) {
        const failure made = windows_error("无法写入 输出文章/春.html", c.error);
        EXPECT_TRUE(made.kind == c.kind) << c.error;
        const std::string cause =
            c.cause ? c.cause : error_text(std::error_code(int(c.error), std::system_category()));
        // Where the row has no text, the expected cause comes from error_text itself, so the
        // comparison below would also pass if both were empty; this check rules that out.
        EXPECT_FALSE(cause.empty()) << c.error;
        EXPECT_EQ(made.cause, cause) << c.error;
        EXPECT_EQ(std::string(made.what()), "无法写入 输出文章/春.html：" + cause) << c.error;
    }
}

// A file another program holds unshared is busy, not the keyword's: a writer may try again later.
TEST(WindowsError, AFileHeldUnsharedIsBusy) {
    temp_folder folder;
    const std::filesystem::path held = folder.work / to_path("失败的关键字.txt");
    write_bytes(held, "");
    // Share mode 0 makes every later open for reading or writing fail with ERROR_SHARING_VIOLATION
    // until this handle is closed, even within the same process.
    const HANDLE holder = CreateFileW(long_path(held).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without the holder the open below would succeed and blame output_file for a broken setup, so
    // the test stops here.
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string path = path_text(held);
    try {
        output_file out(path, output_file::at_end);
        ADD_FAILURE() << "opened a file held unshared";
    } catch (const failure& cause) {
        EXPECT_TRUE(cause.kind == fault::busy) << cause.what();
        EXPECT_EQ(std::string(cause.what()), "无法打开 " + path + " 写入：文件正被其他程序使用");
    }
    // Closed before folder goes out of scope, since Windows refuses to delete a file that is held
    // without delete sharing.
    CloseHandle(holder);
}

}  // namespace
