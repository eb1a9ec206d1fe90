#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "failure.h"
#include "platform/file_system.h"
#include "platform/file_system_posix.h"

namespace {

std::string os_error() { return last_error_text(); }

}  // namespace

file_identity identity_of(const struct stat& status) {
    return file_identity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::uint64_t(status.st_size),
                         std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                         std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec,
                         S_ISDIR(status.st_mode)};
}

std::optional<file_identity> identify(const std::string& path) {
    struct stat status;
    if (stat(to_path(path).c_str(), &status) != 0) return std::nullopt;
    return identity_of(status);
}

void sync_file(const std::string& path) {
    const int file = open(to_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw failure("无法打开 " + path + "：" + os_error());
    const bool synced = fsync(file) == 0;
    const std::string error = synced ? "" : os_error();
    close(file);
    if (!synced) throw failure("无法写入 " + path + "：" + error);
}

bool sync_file_system(const std::string& folder) {
    const int file = open(to_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file < 0) throw failure("无法打开 " + folder + "：" + os_error());
    const bool synced = syncfs(file) == 0;
    const std::string error = synced ? "" : os_error();
    close(file);
    if (!synced) throw failure("无法写入 " + folder + "：" + error);
    return true;
}

bool lock_working_folder() {
    // A lock on the folder itself: it creates no file, and the system drops it
    // with the process. The descriptor stays open until then.
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw failure("无法打开当前目录：" + os_error());
    if (flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
    const int error = errno;
    close(folder);
    if (error == EWOULDBLOCK) return false;
    throw failure("无法锁定当前目录：" + error_text(std::error_code(error, std::generic_category())));
}
