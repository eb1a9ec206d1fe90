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

/// Takes the lock that lets one run at a time work in the working directory,
/// held until the process ends, however it ends. Returns false when another
/// process holds it; fails if the lock can't be made.
bool lock_working_folder();
