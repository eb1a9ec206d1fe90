// What the POSIX file system files share among themselves.
#pragma once
#include <sys/stat.h>

#include <string>

#include "failure.h"
#include "platform/file_system.h"

file_identity identity_of(const struct stat& status);

/// The kind of fault an errno value is: fault::disk when the disk or the folder
/// takes no more writes (full, over quota, read-only, no permission, an I/O
/// error), fault::busy when another program holds the file, else the keyword's.
fault posix_fault(int error_number);

/// The failure of `context` for an errno value: "context：" and its error_text,
/// of its posix_fault. Every failure the POSIX files make of an OS error comes from here.
failure posix_error(const std::string& context, int error_number);
