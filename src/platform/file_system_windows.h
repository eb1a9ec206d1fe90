// What the Windows file system files share among themselves.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "platform/file_system.h"

/// error_text of GetLastError(): the Win32 call's own cause.
std::string os_error();

std::optional<file_identity> identity_of(HANDLE file);
