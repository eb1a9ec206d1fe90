/*
 * Holds the parts of the file layer that need no system calls of their own: names turned into
 * paths and back, error codes put into words, and the ownership of a file_lock as it moves. A
 * lock's handles belong to one object at a time, and the working folder's lock is kept in a static
 * that outlives the call taking it.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <utility>

#include "failure.h"

namespace fs = std::filesystem;

fs::path to_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) throw failure("文件名含有NUL字符");
    // A char8_t string is read as UTF-8 on every platform, never in the ANSI code page.
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

std::string path_text(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string error_text(const std::error_code& code) {
    // The portable condition lets one table serve both errno values and Windows error codes:
    // ENOENT and ERROR_FILE_NOT_FOUND both match no_such_file_or_directory.
    const std::error_condition condition = code.default_error_condition();
    const struct {
        std::errc kind;
        const char* text;
    } known[] = {
        {std::errc::no_such_file_or_directory, "找不到该文件或文件夹"},
        {std::errc::permission_denied, "没有权限"},
        {std::errc::operation_not_permitted, "没有权限"},
        {std::errc::read_only_file_system, "磁盘或文件夹是只读的"},
        {std::errc::no_space_on_device, "磁盘已满"},
        {std::errc::file_exists, "已有同名的文件或文件夹"},
        {std::errc::is_a_directory, "这是一个文件夹"},
        {std::errc::not_a_directory, "路径中有一部分不是文件夹"},
        {std::errc::device_or_resource_busy, "文件正被其他程序使用"},
        {std::errc::text_file_busy, "文件正被其他程序使用"},
        {std::errc::filename_too_long, "文件名太长"},
        {std::errc::io_error, "磁盘读写出错"},
    };
    for (const auto& k : known)
        if (condition == k.kind) return k.text;
    return code.message();
}

// Call it right after the failed call, before another library call can change errno.
std::string last_error_text() {
    return error_text(std::error_code(errno, std::generic_category()));
}

std::string current_directory() { return path_text(fs::current_path()); }

std::string absolute_text(std::string_view name) { return path_text(fs::absolute(to_path(name))); }

file_lock::file_lock(std::string path, std::intptr_t file, std::intptr_t keeper)
    : path(std::move(path)), file(file), keeper(keeper) {}

// The source is left with -1 in both handles, so that its destructor doesn't give up the lock that
// moved here.
file_lock::file_lock(file_lock&& other) noexcept
    : path(std::move(other.path)),
      file(std::exchange(other.file, -1)),
      keeper(std::exchange(other.keeper, -1)) {}

file_lock& file_lock::operator=(file_lock&& other) noexcept {
    // Without this check, assigning a lock to itself would release it.
    if (this != &other) {
        // The old lock goes first, while its handles are still known; overwriting them would leave
        // it held with no owner.
        release();
        path = std::move(other.path);
        file = std::exchange(other.file, -1);
        keeper = std::exchange(other.keeper, -1);
    }
    return *this;
}

file_lock::~file_lock() { release(); }

bool lock_working_folder() {
    // Never given up: the system drops it with the process. A named lock of the
    // system (a mutex, flock of the folder) would be seen on this machine alone.
    static std::optional<file_lock> held;
    // If another process holds the lock, held stays empty and a later call tries again; once
    // taken, further calls return true without locking anew.
    if (!held) held = file_lock::take(std::string(working_folder_lock_name), true);
    return held.has_value();
}
