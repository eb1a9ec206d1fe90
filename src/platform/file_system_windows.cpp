#include "platform/file_system_windows.h"

#include <windows.h>

#include <system_error>

#include "failure.h"
#include "platform/file_system.h"

namespace {

// The Win32 errors that are not the keyword's own. An access denied is the
// target's (a folder, a read-only file), so it is not among them.
const struct {
    DWORD error;
    fault kind;
} windows_faults[] = {
    {ERROR_SHARING_VIOLATION, fault::busy},
    {ERROR_LOCK_VIOLATION, fault::busy},
    {ERROR_WRITE_PROTECT, fault::disk},
    {ERROR_NOT_READY, fault::disk},
    {ERROR_CRC, fault::disk},
    {ERROR_HANDLE_DISK_FULL, fault::disk},
    {ERROR_DISK_FULL, fault::disk},
    {ERROR_IO_DEVICE, fault::disk},
};

}  // namespace

fault windows_fault(DWORD error) {
    for (const auto& known : windows_faults)
        if (known.error == error) return known.kind;
    return fault::keyword;
}

failure windows_error(const std::string& context, DWORD error) {
    const fault kind = windows_fault(error);
    // A sharing and a lock violation are one cause to the operator: another program holds the file.
    const std::string cause = kind == fault::busy
                                  ? "文件正被其他程序使用"
                                  : error_text(std::error_code(int(error), std::system_category()));
    return failure(context, cause, kind);
}

std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring& name = path.native();
    if (name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\"))
        return name;  // the system's own forms already
    // GetFullPathNameW joins the working directory, turns "/" into "\" and resolves "." and "..".
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (size == 0) throw windows_error("无法打开 " + path_text(path), GetLastError());
        if (size < full.size()) {
            full.resize(size);
            break;
        }
        full.resize(size);  // the room asked for, its NUL included
    }
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string case_folded_name(std::string_view name) {
    const std::wstring wide = to_path(name).wstring();
    if (wide.empty()) return {};
    // Simple per-unit upper case, as NTFS's own table compares names; no language's rules.
    std::wstring upper(wide.size(), L'\0');
    const int size =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()),
                      upper.data(), int(upper.size()), nullptr, nullptr, 0);
    if (size <= 0) throw windows_error("无法比较文件名 " + std::string(name), GetLastError());
    upper.resize(std::size_t(size));
    return path_text(std::filesystem::path(upper));
}

namespace {

// A handle that asks for no access beyond reading attributes, so that it never
// stands in the way of another program, also on a folder.
HANDLE open_for_information(const std::string& path) {
    return CreateFileW(long_path(to_path(path)).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    return file_identity{
        information.dwVolumeSerialNumber,
        std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow,
        std::uint64_t(information.nFileSizeHigh) << 32 | information.nFileSizeLow,
        times.LastWriteTime.QuadPart,
        times.ChangeTime.QuadPart,
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

void sync_file_system(const std::string& folder) {
    throw failure("无法写入 " + folder +
                  "：Windows 上每个文件写出时各自写到磁盘");  // never called: file_system_flush
}

void rename_file(const std::string& from, const std::filesystem::path& to, bool through,
                 const std::string& what) {
    const DWORD how = MOVEFILE_REPLACE_EXISTING | (through ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExW(long_path(to_path(from)).c_str(), long_path(to).c_str(), how)) return;
    throw windows_error(what, GetLastError());
}

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

std::optional<file_lock> file_lock::take(const std::string& path, bool make) {
    const std::wstring name = long_path(to_path(path));
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Every opener shares everything: a share mode is not seen across Wine
        // prefixes, and on Windows it would only make the next opener fail differently.
        HANDLE file =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                        make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // A file whose last holder has just ended may still be on its way out.
            if (make && GetLastError() == ERROR_ACCESS_DENIED && attempt < 20) {
                Sleep(10);
                continue;
            }
            throw windows_error("无法打开 " + path, GetLastError());
        }
        // The byte-range lock is what the file server, and Wine's fcntl, enforce.
        OVERLAPPED whole{};
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &whole)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION)
                return std::nullopt;
            throw windows_error("无法锁定 " + path, error);
        }
        if (!make) return file_lock(path, std::intptr_t(file), -1);
        // Only the holder opens the handle that removes the file when it closes: one
        // opened by a refused taker would take the holder's file away. Opened by
        // name, it also tells whether the name still is the file we locked.
        HANDLE keeper = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (keeper != INVALID_HANDLE_VALUE && same_file(file, keeper))
            return file_lock(path, std::intptr_t(file), std::intptr_t(keeper));
        const DWORD error = GetLastError();
        if (keeper != INVALID_HANDLE_VALUE) CloseHandle(keeper);
        // No right to remove files here: the lock holds all the same, and a file left behind is
        // harmless.
        if (keeper == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED && attempt >= 20)
            return file_lock(path, std::intptr_t(file), -1);
        CloseHandle(file);
    }
    throw failure("无法锁定 " + path + "：它不断被删除");
}

void file_lock::release() {
    if (file != -1) CloseHandle(HANDLE(file));
    if (keeper != -1) CloseHandle(HANDLE(keeper));
    file = keeper = -1;
}

void file_lock::remove() {
    if (file != -1)
        DeleteFileW(long_path(to_path(path)).c_str());  // a file already gone is no matter
    release();
}
