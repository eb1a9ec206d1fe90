// Paths and line ends: what differs between Windows and the rest stays here.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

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

/// The working directory's absolute path as UTF-8 text.
std::string current_directory();

/// The absolute path of a name in the working directory, as UTF-8 text.
std::string absolute_text(std::string_view name);
