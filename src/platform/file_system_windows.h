// What the Windows file system files share among themselves.
#pragma once
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.h"

/// A path as Win32 takes it at any length: "\\?\" and the absolute path
/// ("\\?\UNC\server\share\..." for a share), so that MAX_PATH does not apply.
/// The form turns off the system's own clean-up of names, so the path is made
/// absolute first, with backslashes.
std::wstring long_path(const std::filesystem::path& path);

/// error_text of GetLastError(): the Win32 call's own cause.
std::string os_error();

std::optional<file_identity> identity_of(HANDLE file);
