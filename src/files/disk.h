// The file operations of the run behind one seam, so that tests can stand in a
// disk of their own: one that fills up, or one that forgets, when the power
// goes, whatever was not flushed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

/// How a text goes to its file.
struct write_options {
    output_file::mode how = output_file::emptied;
    bool sync = false;              // on stable storage, with its name, before the write returns
    std::filesystem::path mode_of;  // the file takes this one's permissions, where it exists
};

/// Each slot says what it does and what it returns or does when that can't be
/// done; "fails" is a failure (failure.h) carrying the system's cause and its
/// kind. Paths are UTF-8, relative to the working folder unless absolute; a
/// path holding NUL fails in every slot before anything is done (to_path).
struct disk_io {
    // The working folder, as the start-up finds and prepares it.
    /// The working folder's absolute path, as UTF-8 text. The system always
    /// has one for a running process; where it can't tell it (the folder was
    /// removed), the standard library's filesystem_error.
    std::function<std::string()> current_directory;
    /// The absolute path of a name in the working folder, as UTF-8 text; the
    /// name need not exist. Fails only as current_directory does.
    std::function<std::string(const std::string& name)> absolute;
    /// Whether anything of that name exists: a folder counts too. An error
    /// that hides the answer (no permission on the way) counts as missing;
    /// never fails.
    std::function<bool(const std::string& name)> exists;
    /// A whole file's bytes as they are. Fails if it can't be read (missing,
    /// a folder, no permission), naming the path.
    std::function<std::string(const std::string& path)> read;
    /// Takes the lock that lets one run at a time work in the working folder,
    /// held until the process ends, however it ends, and seen by every machine
    /// that shares the folder. True once taken (a second call is true again);
    /// false when another process holds it. Fails if the lock file can't be made.
    std::function<bool()> lock_working_folder;
    /// Makes the output folder when it is missing, removes what runs that are
    /// gone left there, and takes this run's lock in it, for the run's whole
    /// life. Fails if the folder can't be made or read, a file stands in its
    /// place, or the lock can't be made.
    std::function<void()> claim_output_folder;
    /// At the run's end: gives up what claim_output_folder took (this run's
    /// lock file is removed). Nothing when nothing was claimed; never fails.
    std::function<void()> leave_output_folder;

    // The run's writes.
    /// Writes text to the file, LF as the native line end, emptying it first or
    /// at its end as `options` say, made when missing; with options.sync it is
    /// on stable storage, with its name, when this returns. Fails if it can't
    /// (fault::busy when another program holds the file, fault::disk when the
    /// disk or the folder takes no more writes); what was written by then may
    /// stay.
    std::function<void(const std::string& path, std::string_view text,
                       const write_options& options)>
        write;
    /// Renames `from` over `to`, replacing what was there. With `through` the
    /// rename is on stable storage when it returns. Fails with `what` and the
    /// cause, of its kind (fault::disk when the disk or the folder refuses, not
    /// the target's own name): `from` stays where the rename itself failed; a
    /// rename made whose flush failed stays made, maybe not on stable storage.
    std::function<void(const std::string& from, const std::filesystem::path& to, bool through,
                       const std::string& what)>
        rename;
    /// Removes a file; one already gone is no matter. Never fails: a file that
    /// can't be removed stays.
    std::function<void(const std::string& path)> remove;
    /// Brings everything written to the file system that holds the folder onto
    /// stable storage at once; only where file_system_flush. Fails if it can't,
    /// and then nothing written since the last flush is known to be stable.
    std::function<void(const std::string& folder)> sync_all;
    /// The identity of a file or folder by name (a link is followed); none when
    /// it is missing or can't be looked at. Never fails.
    std::function<std::optional<file_identity>(const std::string& path)> identify;
    /// The file's bytes in step.bytes, if it is still `expected` and no other
    /// program has it open for writing: `done`; `changed` when it is another
    /// file or missing now; `in_use` while another program writes it. Fails on
    /// a folder or an error.
    std::function<guarded_step(const std::string& path, const file_identity& expected)>
        read_if_unchanged;
    /// Cuts the file to its first `size` bytes if it is still `expected`,
    /// checked at the last moment with `how`: `done`, with step.after the
    /// identity it has then; `changed` or `in_use` (only with guard::exclusive)
    /// leave it as it was. Fails on an error.
    std::function<guarded_step(const std::string& path, const file_identity& expected,
                               std::uint64_t size, guard how)>
        cut_if_unchanged;
    /// Renames `from` over `to` if `to` is still `expected` (none: still
    /// missing), guarded like cut_if_unchanged: `done`, with step.after the
    /// identity of `to` then and, where the platform can hold it, the file it
    /// replaced in step.replaced; otherwise `from` stays in place. Fails on an
    /// error.
    std::function<guarded_step(const std::string& from, const std::filesystem::path& to,
                               const std::optional<file_identity>& expected, guard how)>
        rename_if_unchanged;
};

/// The machine's own disk.
const disk_io& real_disk();
