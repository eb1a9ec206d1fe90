// Writing files, and changing the keyword file only while it is still what the
// run left, on Linux. A write lease closes the window between the check and the
// change: the kernel makes any other opener wait until the lease is let go, and
// grants none while another program has the file open.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "failure.h"
#include "platform/file_system.h"
#include "platform/file_system_posix.h"

namespace {

// A descriptor closed when it goes.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

enum class leased { yes, not_here, in_use };

// Takes a lease of the kind (F_RDLCK, F_WRLCK) on the open file. Where leases
// don't exist (network file systems) or aren't ours to take, the check alone is left.
leased take_lease(int fd, int kind) {
    // A lease holder is told of other openers by SIGIO, which would end the
    // process; the lease is let go within moments anyway.
    static std::once_flag quiet;
    std::call_once(quiet, [] { signal(SIGIO, SIG_IGN); });
    if (fcntl(fd, F_SETLEASE, kind) == 0) return leased::yes;
    return errno == EAGAIN ? leased::in_use : leased::not_here;
}

void let_go(int fd, leased lease) {
    if (lease == leased::yes) fcntl(fd, F_SETLEASE, F_UNLCK);
}

// The open file is still `expected`, and still the one the name stands for.
bool still(int fd, const std::string& path, const file_identity& expected) {
    struct stat by_descriptor, by_name;
    if (fstat(fd, &by_descriptor) != 0 || stat(to_path(path).c_str(), &by_name) != 0) return false;
    return identity_of(by_descriptor) == expected && identity_of(by_name) == expected;
}

// Opens the file for a guarded step; false when it is gone. Fails on other errors.
bool open_for_step(descriptor& file, const std::string& path, int flags, const std::string& what) {
    file.fd = open(to_path(path).c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (file.fd >= 0) return true;
    if (errno == ENOENT) return false;
    throw posix_error(what, errno);
}

std::string read_all(int fd, const std::string& path) {
    std::string bytes;
    struct stat status;
    if (fstat(fd, &status) == 0) bytes.reserve(std::size_t(status.st_size));
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw posix_error("无法读取 " + path, errno);
        if (got == 0) return bytes;
        bytes.append(buffer, std::size_t(got));
        at += got;
    }
}

}  // namespace

output_file::output_file(const std::string& path, mode how) : path_(path) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == at_end ? O_APPEND : O_TRUNC);
    handle_ = open(to_path(path).c_str(), flags, 0666);
    if (handle_ < 0) throw posix_error("无法打开 " + path + " 写入", errno);
}

output_file::~output_file() {
    if (handle_ >= 0) ::close(int(handle_));
}

void output_file::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(int(handle_), bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) throw posix_error("无法写入 " + path_, errno);
        bytes.remove_prefix(std::size_t(wrote));
    }
}

void output_file::take_mode_of(const std::filesystem::path& like) {
    struct stat status;
    if (like.empty() || stat(like.c_str(), &status) != 0) return;
    if (fchmod(int(handle_), status.st_mode & 07777) != 0)
        throw posix_error("无法写入 " + path_, errno);
}

void output_file::sync() {
    if (fsync(int(handle_)) != 0) throw posix_error("无法写入 " + path_, errno);
}

void output_file::close() {
    const int fd = int(std::exchange(handle_, -1));
    // Some file systems (network ones) report a failed write only here.
    if (::close(fd) != 0 && errno != EINTR) throw posix_error("无法写入 " + path_, errno);
}

guarded_step read_if_unchanged(const std::string& path, const file_identity& expected) {
    if (expected.folder) throw failure("无法读取 " + path + "：这是一个文件夹");
    descriptor file;
    if (!open_for_step(file, path, O_RDONLY, "无法打开 " + path)) return {guarded_step::changed};
    // A read lease is granted only while nobody has the file open for writing.
    const leased lease = take_lease(file.fd, F_RDLCK);
    if (lease == leased::in_use) return {guarded_step::in_use};
    guarded_step step;
    if (!still(file.fd, path, expected))
        step.outcome = guarded_step::changed;
    else
        step.bytes = read_all(file.fd, path);
    let_go(file.fd, lease);
    return step;
}

guarded_step cut_if_unchanged(const std::string& path, const file_identity& expected,
                              std::uint64_t size, guard how) {
    descriptor file;
    if (!open_for_step(file, path, O_WRONLY, "无法截短 " + path)) return {guarded_step::changed};
    const leased lease = take_lease(file.fd, F_WRLCK);
    if (lease == leased::in_use && how == guard::exclusive) return {guarded_step::in_use};
    guarded_step step;
    struct stat status;
    if (!still(file.fd, path, expected)) {
        step.outcome = guarded_step::changed;
    } else if (ftruncate(file.fd, off_t(size)) != 0 || fstat(file.fd, &status) != 0) {
        const int error = errno;
        let_go(file.fd, lease);
        throw posix_error("无法截短 " + path, error);
    } else {
        step.after = identity_of(status);
    }
    let_go(file.fd, lease);
    return step;
}

namespace {

// Renames `from` over `to` while `from` is leased, so that no other program can
// open the new file before its identity is taken.
guarded_step rename_leased(const std::string& from, const std::filesystem::path& to, bool replace) {
    const std::string target = path_text(to);
    descriptor file{open(to_path(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) throw posix_error("无法替换 " + target, errno);
    const leased lease = take_lease(file.fd, F_WRLCK);
    int renamed = replace ? rename(to_path(from).c_str(), to.c_str())
                          : renameat2(AT_FDCWD, to_path(from).c_str(), AT_FDCWD, to.c_str(),
                                      RENAME_NOREPLACE);
    if (renamed != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // No such rename on this file system: the check, then the rename.
        renamed =
            identify(target) ? (errno = EEXIST, -1) : rename(to_path(from).c_str(), to.c_str());
    }
    const int error = errno;
    guarded_step step;
    struct stat status;
    if (renamed == 0 && fstat(file.fd, &status) == 0) step.after = identity_of(status);
    let_go(file.fd, lease);
    if (renamed == 0) return step;
    if (error == EEXIST) return {guarded_step::changed};
    throw posix_error("无法替换 " + target, error);
}

}  // namespace

guarded_step rename_if_unchanged(const std::string& from, const std::filesystem::path& to,
                                 const std::optional<file_identity>& expected, guard how) {
    const std::string target = path_text(to);
    // Nothing may have come into its place: a file made meanwhile is not replaced.
    if (!expected) return rename_leased(from, to, false);
    if (expected->folder) throw failure("无法替换 " + target + "：这是一个文件夹");
    descriptor old;
    if (!open_for_step(old, target, O_RDONLY, "无法替换 " + target)) return {guarded_step::changed};
    const leased lease = take_lease(old.fd, F_WRLCK);
    if (lease == leased::in_use && how == guard::exclusive) return {guarded_step::in_use};
    if (!still(old.fd, target, *expected)) {
        let_go(old.fd, lease);
        return {guarded_step::changed};
    }
    guarded_step step;
    try {
        step = rename_leased(from, to, true);
    } catch (const failure&) {
        let_go(old.fd, lease);
        throw;
    }
    let_go(old.fd, lease);
    // A program that opened the old file before the rename may still write into it.
    const auto held = std::make_shared<descriptor>();
    held->fd = old.release();
    step.replaced = held_file{
        [held]() -> std::optional<file_identity> {
            struct stat status;
            if (fstat(held->fd, &status) != 0) return std::nullopt;
            return identity_of(status);
        },
        [held, target] { return read_all(held->fd, target); },
    };
    return step;
}
