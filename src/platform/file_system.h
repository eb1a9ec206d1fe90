// Paths and line ends: what differs between Windows and the rest stays here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
inline constexpr std::string_view native_line_end = "\r\n";
inline constexpr bool windows_file_names = true;  // devices and trailing dots need care
#else
inline constexpr std::string_view native_line_end = "\n";
inline constexpr bool windows_file_names = false;
#endif

/// A UTF-8 name as a path: wide characters on Windows, the bytes elsewhere.
/// Fails for a name holding NUL, which the system would silently cut short.
std::filesystem::path to_path(std::string_view name);

/// A path as UTF-8 text, for display.
std::string path_text(const std::filesystem::path& path);

/// What went wrong, in Chinese for the causes an operator meets (missing, no
/// permission, read-only, disk full, exists, a folder, in use by another
/// program); the system's own text for the rest.
std::string error_text(const std::error_code& code);

/// error_text of the C library's last error (errno).
std::string last_error_text();

/// The working directory's absolute path as UTF-8 text.
std::string current_directory();

/// The absolute path of a name in the working directory, as UTF-8 text.
std::string absolute_text(std::string_view name);

/// What tells one state of a file from another: the file itself (device and
/// file number), its size and its last change. Equal when nobody touched it.
struct file_identity {
    std::uint64_t device = 0, file = 0, size = 0;
    std::int64_t changed = 0;  // last write, in the platform's finest unit
    bool operator==(const file_identity&) const = default;
};

/// The identity of a file by name (a link is followed); none when it is missing.
std::optional<file_identity> identify(const std::string& path);

/// Brings what was written to the file onto stable storage. Fails if it can't.
void sync_file(const std::string& path);

/// Brings everything written to the file system that holds the folder onto
/// stable storage at once. Returns false where the platform has no such call.
bool sync_file_system(const std::string& folder);

/// An exclusive lock on a whole file that the file server keeps, so that every
/// process opening the file sees it: in other sessions and on other machines
/// sharing the folder too. The system drops it when the process ends, however it
/// ends. An open-file-description lock (fcntl) on Linux, LockFileEx on Windows.
class file_lock {
  public:
    /// Opens the file and takes the lock; none when another process holds it.
    /// With `make` the file is made when missing (hidden on Windows) and is this
    /// process's own: Windows removes it when the process ends; elsewhere a file
    /// left behind is harmless, the next taker just locks it. Without `make` the
    /// file must exist. Fails if the file can't be opened or locked.
    static std::optional<file_lock> take(const std::string& path, bool make);

    file_lock(file_lock&& other) noexcept;
    file_lock& operator=(file_lock&& other) noexcept;
    ~file_lock();  // gives the lock up, the file stays

    /// Removes the file, then gives the lock up: nobody can take a lock on the
    /// removed file meanwhile and think it holds the path.
    void remove();

  private:
    file_lock(std::string path, std::intptr_t file, std::intptr_t keeper);
    void release();
    std::string path;
    std::intptr_t file = -1;    // the descriptor or handle that holds the lock
    std::intptr_t keeper = -1;  // Windows: the handle that removes the file when closed
};

/// The lock file of the working directory: what lock_working_folder locks.
inline constexpr std::string_view working_folder_lock_name = ".article_batch.lock";

/// Takes the lock that lets one run at a time work in the working directory,
/// through its lock file, held until the process ends, however it ends. Returns
/// false when another process holds it, on any machine; fails if the lock can't be made.
bool lock_working_folder();
