// Paths and line ends: what differs between Windows and the rest stays here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
inline constexpr std::string_view native_line_end = "\r\n";
inline constexpr bool windows_file_names = true;     // devices and trailing dots need care
inline constexpr bool case_blind_file_names = true;  // NTFS takes Apple and APPLE for one name
// Flushing a whole volume needs administrator rights: each file is flushed as it is written.
inline constexpr bool file_system_flush = false;
#else
inline constexpr std::string_view native_line_end = "\n";
inline constexpr bool windows_file_names = false;
inline constexpr bool case_blind_file_names = false;
// syncfs: one call brings everything written onto the disk, cheaper than a flush per file.
inline constexpr bool file_system_flush = true;
#endif

/// A UTF-8 name as a path: wide characters on Windows, the bytes elsewhere.
/// Fails for a name holding NUL, which the system would silently cut short.
std::filesystem::path to_path(std::string_view name);

/// A UTF-8 file name as the file system compares names where case_blind_file_names:
/// each UTF-16 unit in upper case, by the system's own mapping, as NTFS does;
/// elsewhere the name itself.
std::string case_folded_name(std::string_view name);

/// A path as UTF-8 text, for display.
std::string path_text(const std::filesystem::path& path);

/// What went wrong, in Chinese for the causes an operator meets (missing, no
/// permission, read-only, disk full, exists, a folder, in use by another
/// program), by their portable condition; the system's own text for the rest.
/// The platform files turn their own errors into failures, with their kind.
std::string error_text(const std::error_code& code);

/// error_text of the C library's last error (errno).
std::string last_error_text();

/// The working directory's absolute path as UTF-8 text.
std::string current_directory();

/// The absolute path of a name in the working directory, as UTF-8 text.
std::string absolute_text(std::string_view name);

/// What tells one state of a file from another: the file itself (device and
/// file number), its size, its last write and its last change of any kind (which
/// no program can set back). Equal when nobody touched it.
struct file_identity {
    std::uint64_t device = 0, file = 0, size = 0;
    std::int64_t written = 0, changed = 0;  // in the platform's finest unit
    bool folder = false;
    bool operator==(const file_identity&) const = default;
};

/// The identity of a file by name (a link is followed); none when it is missing.
std::optional<file_identity> identify(const std::string& path);

/// A file open for writing, closed when it goes. Fails with the system's own
/// cause, of its kind (fault::busy when another program holds the file,
/// fault::disk when the disk or the folder takes no more writes).
class output_file {
   public:
    enum mode { emptied, at_end };
    output_file(const std::string& path, mode how);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    void write(std::string_view bytes);
    /// Gives it the permissions of `like`, where that exists (not on Windows).
    void take_mode_of(const std::filesystem::path& like);
    /// Brings what was written onto stable storage, the file's name too (fsync,
    /// FlushFileBuffers: the file systems' journals carry the name along).
    void sync();
    /// Closes it; fails if what was written could not be kept.
    void close();

   private:
    std::string path_;
    std::intptr_t handle_;
};

/// A file held open after a rename put another in its place, to see whether
/// a program that had opened it before still writes into it. A value of two
/// views, so that whoever holds the file (the platform, through an open handle
/// the views share and close when the last copy goes, or a disk of a test's
/// own) can make one.
struct held_file {
    /// Its identity now; none when it can't be told.
    std::function<std::optional<file_identity>()> identity;
    /// Its whole content. Fails if it can't be read.
    std::function<std::string()> read;
};

/// How far a change of the keyword file guards against other programs.
enum class guard {
    exclusive,   // nobody else may have the file open meanwhile (where the platform can tell)
    check_only,  // the identity is checked at the last moment, but others may hold it open
};

/// What a guarded step on a file found.
struct guarded_step {
    enum result { done, changed, in_use };
    guarded_step(result found = done) : outcome(found) {}
    result outcome;
    std::string bytes;                   // what a read read
    std::optional<file_identity> after;  // the file's identity once the cut or rename was done
    std::optional<held_file> replaced;   // the file a rename replaced, where it can be held
};

/// Reads the file if it is still `expected` and no other program has it open
/// for writing (Linux: a read lease; Windows: no write sharing). Fails on a
/// folder or an error.
guarded_step read_if_unchanged(const std::string& path, const file_identity& expected);

/// Cuts the file to its first `size` bytes if it is still `expected`, checked at
/// the last moment with `how` (Linux: a write lease, so that no program can
/// open it between the check and the cut; Windows: no sharing). Fails on an error.
guarded_step cut_if_unchanged(const std::string& path, const file_identity& expected,
                              std::uint64_t size, guard how);

/// Renames `from` over `to` if `to` is still `expected` (none: still missing),
/// guarded like cut_if_unchanged. On Linux the replaced file comes back held
/// open. Leaves `from` in place unless done. Fails on an error.
guarded_step rename_if_unchanged(const std::string& from, const std::filesystem::path& to,
                                 const std::optional<file_identity>& expected, guard how);

/// Renames `from` over `to`. With `through` the rename is on stable storage
/// when it returns (Windows: MOVEFILE_WRITE_THROUGH; elsewhere the folder is
/// flushed). Fails with `what` and the cause, of its kind (fault::disk when the
/// disk or the folder refuses, not the target's own name).
void rename_file(const std::string& from, const std::filesystem::path& to, bool through,
                 const std::string& what);

/// Brings everything written to the file system that holds the folder onto
/// stable storage at once. Only where file_system_flush. Fails if it can't.
void sync_file_system(const std::string& folder);

/// An exclusive lock on a whole file that the file server keeps, so that every
/// process opening the file sees it: in other sessions and on other machines
/// sharing the folder too. The system drops it when the process ends, however it
/// ends. An open-file-description lock (fcntl) on Linux, LockFileEx on Windows.
class file_lock {
   public:
    /// Opens the file and takes the lock; none when another process holds it.
    /// With `make` the file is made when missing (hidden on Windows) and is this
    /// process's own: Windows removes it when the process ends; elsewhere a file
    /// left behind is harmless, the next taker just locks it. Without `make` the
    /// file must exist. Fails if the file can't be opened or locked.
    static std::optional<file_lock> take(const std::string& path, bool make);

    file_lock(file_lock&& other) noexcept;
    file_lock& operator=(file_lock&& other) noexcept;
    ~file_lock();  // gives the lock up, the file stays

    /// Removes the file, then gives the lock up: nobody can take a lock on the
    /// removed file meanwhile and think it holds the path.
    void remove();

   private:
    file_lock(std::string path, std::intptr_t file, std::intptr_t keeper);
    void release();
    std::string path;
    std::intptr_t file = -1;    // the descriptor or handle that holds the lock
    std::intptr_t keeper = -1;  // Windows: the handle that removes the file when closed
};

/// The lock file of the working directory: what lock_working_folder locks.
inline constexpr std::string_view working_folder_lock_name = ".article_batch.lock";

/// Takes the lock that lets one run at a time work in the working directory,
/// through its lock file, held until the process ends, however it ends. Returns
/// false when another process holds it, on any machine; fails if the lock can't be made.
bool lock_working_folder();
