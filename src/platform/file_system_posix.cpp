#include "platform/file_system_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "failure.h"
#include "platform/file_system.h"

namespace {

// The errno values that are not the keyword's own.
const struct {
    int error;
    fault kind;
} posix_faults[] = {
    {ENOSPC, fault::disk},  {EDQUOT, fault::disk},      {EROFS, fault::disk},
    {EACCES, fault::disk},  {EIO, fault::disk},         {EBUSY, fault::busy},
    {ETXTBSY, fault::busy}, {EWOULDBLOCK, fault::busy},  // a lease another program holds, met by a
                                                         // non-blocking open
};

}  // namespace

fault posix_fault(int error_number) {
    for (const auto& known : posix_faults)
        if (known.error == error_number) return known.kind;
    return fault::keyword;
}

failure posix_error(const std::string& context, int error_number) {
    return failure(context, error_text(std::error_code(error_number, std::generic_category())),
                   posix_fault(error_number));
}

std::string case_folded_name(std::string_view name) { return std::string(name); }

file_identity identity_of(const struct stat& status) {
    return file_identity{std::uint64_t(status.st_dev),
                         std::uint64_t(status.st_ino),
                         std::uint64_t(status.st_size),
                         std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                         std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec,
                         S_ISDIR(status.st_mode)};
}

std::optional<file_identity> identify(const std::string& path) {
    struct stat status;
    if (stat(to_path(path).c_str(), &status) != 0) return std::nullopt;
    return identity_of(status);
}

void sync_file_system(const std::string& folder) {
    const int file = open(to_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file < 0) throw posix_error("无法打开 " + folder, errno);
    const int error = syncfs(file) == 0 ? 0 : errno;
    close(file);
    if (error) throw posix_error("无法写入 " + folder, error);
}

void rename_file(const std::string& from, const std::filesystem::path& to, bool through,
                 const std::string& what) {
    int error = ::rename(to_path(from).c_str(), to.c_str()) == 0 ? 0 : errno;
    if (error == 0 && through) {
        // A rename is a change of the folder: flushing the folder keeps it.
        const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : ".";
        const int file = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (file < 0 || fsync(file) != 0) error = errno;
        if (file >= 0) close(file);
    }
    if (error) throw posix_error(what, error);
}

std::optional<file_lock> file_lock::take(const std::string& path, bool make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Read and write: a write lock needs a descriptor open for writing.
        const int file =
            open(to_path(path).c_str(), O_RDWR | O_CLOEXEC | (make ? O_CREAT : 0), 0666);
        if (file < 0) throw posix_error("无法打开 " + path, errno);
        // An open-file-description lock belongs to this descriptor alone: closing
        // another descriptor of the file keeps it, and NFS and SMB servers see it.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
        if (fcntl(file, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            close(file);
            if (error == EAGAIN || error == EACCES) return std::nullopt;
            throw posix_error("无法锁定 " + path, error);
        }
        if (!make) return file_lock(path, file, -1);
        // Someone who held it may have removed the file between our open and our
        // lock; a lock on a file no longer named so guards nothing: open it again.
        struct stat opened, named;
        if (fstat(file, &opened) == 0 && stat(to_path(path).c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return file_lock(path, file, -1);
        close(file);
    }
    throw failure("无法锁定 " + path + "：它不断被删除");
}

void file_lock::release() {
    if (file >= 0) close(int(file));
    file = -1;
}

void file_lock::remove() {
    if (file >= 0) unlink(to_path(path).c_str());  // a file already gone is no matter
    release();
}
