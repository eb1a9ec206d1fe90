// What the POSIX file system files share among themselves.
#pragma once
#include <sys/stat.h>

#include "platform/file_system.h"

file_identity identity_of(const struct stat& status);
