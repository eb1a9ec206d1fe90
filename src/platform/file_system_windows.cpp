#include <windows.h>

#include <system_error>

#include "failure.h"
#include "platform/file_system.h"
#include "platform/file_system_windows.h"

std::string os_error() {
    return error_text(std::error_code(int(GetLastError()), std::system_category()));
}

namespace {

// A handle that asks for no access beyond reading attributes, so that it never
// stands in the way of another program, also on a folder.
HANDLE open_for_information(const std::string& path) {
    return CreateFileW(to_path(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<file_identity> identify(const std::string& path) {
    HANDLE file = open_for_information(path);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<file_identity> identity = identity_of(file);
    CloseHandle(file);
    return identity;
}

std::optional<file_identity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    if (!GetFileInformationByHandle(file, &information) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times))
        return std::nullopt;
    return file_identity{information.dwVolumeSerialNumber,
                         std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow,
                         std::uint64_t(information.nFileSizeHigh) << 32 | information.nFileSizeLow,
                         times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart,
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

void sync_file(const std::string& path) {
    HANDLE file = CreateFileW(to_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw failure("无法打开 " + path + "：" + os_error());
    const bool synced = FlushFileBuffers(file) != 0;
    const std::string error = synced ? "" : os_error();
    CloseHandle(file);
    if (!synced) throw failure("无法写入 " + path + "：" + error);
}

bool sync_file_system(const std::string&) {
    return false;  // flushing a whole volume needs administrator rights
}

bool lock_working_folder() {
    // A named mutex for the folder, named by its volume and file number (so
    // every spelling of its path meets the same one); Windows drops it with the process.
    HANDLE folder = open_for_information(".");
    if (folder == INVALID_HANDLE_VALUE) throw failure("无法打开当前目录：" + os_error());
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(folder, &information) != 0;
    CloseHandle(folder);
    if (!known) throw failure("无法识别当前目录：" + os_error());
    const std::wstring name = L"Local\\article_batch_folder_" + std::to_wstring(information.dwVolumeSerialNumber) +
                              L"_" + std::to_wstring(information.nFileIndexHigh) + L"_" +
                              std::to_wstring(information.nFileIndexLow);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!lock) throw failure("无法锁定当前目录：" + os_error());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return false;
    }
    return true;  // the handle stays open until the process ends
}
