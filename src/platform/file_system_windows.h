// What the Windows file system files share among themselves.
#pragma once
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "failure.h"
#include "platform/file_system.h"

/// A path as Win32 takes it at any length: "\\?\" and the absolute path
/// ("\\?\UNC\server\share\..." for a share), so that MAX_PATH does not apply.
/// The form turns off the system's own clean-up of names, so the path is made
/// absolute first, with backslashes.
std::wstring long_path(const std::filesystem::path& path);

/// The kind of fault a Win32 error is: fault::busy when another program holds
/// the file, fault::disk when the disk takes no more writes (full, write-protected,
/// not ready, a read or device error), else the keyword's.
fault windows_fault(DWORD error);

/// The failure of `context` for a Win32 error (GetLastError()): "context：" and
/// its cause, of its windows_fault. Every failure the Windows files make of an
/// OS error comes from here.
failure windows_error(const std::string& context, DWORD error);

std::optional<file_identity> identity_of(HANDLE file);
