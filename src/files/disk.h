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

struct disk_io {
    // The working folder, as the start-up finds and prepares it.
    /// The working directory's absolute path, and a name's in it, as UTF-8 text.
    std::function<std::string()> current_directory;
    std::function<std::string(const std::string& name)> absolute;
    /// Whether anything of that name exists: a folder counts too.
    std::function<bool(const std::string& name)> exists;
    /// A whole file's bytes as they are. Fails if it can't be read.
    std::function<std::string(const std::string& path)> read;
    /// lock_working_folder.
    std::function<bool()> lock_working_folder;
    /// make_output_folder, then claim_output_folder.
    std::function<void()> claim_output_folder;
    /// leave_output_folder.
    std::function<void()> leave_output_folder;

    // The run's writes.
    /// Writes text, LF as the native line end. Fails if it can't.
    std::function<void(const std::string& path, std::string_view text,
                       const write_options& options)>
        write;
    /// rename_file.
    std::function<void(const std::string& from, const std::filesystem::path& to, bool through,
                       const std::string& what)>
        rename;
    /// Removes a file; one already gone is no matter. Never fails.
    std::function<void(const std::string& path)> remove;
    /// sync_file_system.
    std::function<void(const std::string& folder)> sync_all;
    std::function<std::optional<file_identity>(const std::string& path)> identify;
    std::function<guarded_step(const std::string& path, const file_identity& expected)>
        read_if_unchanged;
    std::function<guarded_step(const std::string& path, const file_identity& expected,
                               std::uint64_t size, guard how)>
        cut_if_unchanged;
    std::function<guarded_step(const std::string& from, const std::filesystem::path& to,
                               const std::optional<file_identity>& expected, guard how)>
        rename_if_unchanged;
};

/// The machine's own disk.
const disk_io& real_disk();
