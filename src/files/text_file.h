// The doors to the disk: whole UTF-8 text files read into lines, written and appended.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/disk.h"
#include "platform/file_system.h"

/// Lines held in one buffer, joined by LF. A million keywords cost one string
/// and one offset each, and any first n lines are at once the text that
/// write2file would write for them.
struct line_list {
    std::string joined;             // the lines joined by LF, no LF after the last
    std::vector<std::size_t> ends;  // ends[i]: where line i ends in joined
    std::size_t count = 0;          // lines not yet dropped by pop_back

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::string_view operator[](std::size_t i) const;
    /// Drops the last line from the list but keeps its text, for first() and native_size().
    void pop_back() { --count; }
    /// The first n lines joined by LF; n may count dropped lines too.
    std::string_view first(std::size_t n) const;
    /// Size on disk of the first n lines once written with native line ends.
    std::size_t native_size(std::size_t n) const;
};

/// Splits UTF-8 text into lines at every line end the tool knows (CR LF counts
/// as one). Fails, naming `name` and the byte offset, on text that isn't UTF-8.
line_list split_lines(std::string text, std::string_view name);

/// Reads a whole file's bytes as they are. Fails if it can't be read.
std::string read_file_bytes(const std::string& path);

/// Reads a UTF-8 file into its lines. Fails if it can't be read or isn't UTF-8.
line_list read_file(const std::string& path);

/// Writes text, LF as the native line end, as `options` say. Fails if it can't.
void write_text(const std::string& path, std::string_view text, const write_options& options);

/// Creates or empties the file and writes text, LF as the native line end.
void write2file(const std::string& path, std::string_view text);

/// Adds text at the end of the file, creating it when missing; LF as the native line end.
void append2file(const std::string& path, std::string_view text);

/// Writes text to `temporary`, a file that is to take another's place: whole,
/// with the permissions of `like`, and on stable storage first when `sync`.
/// Removes it and fails if it can't.
void write_temporary(const disk_io& disk, const std::string& temporary, std::string_view text,
                     bool sync, const std::filesystem::path& like = {});

/// Like write2file, but a stop or a power cut at any instant leaves the old or
/// the new text, never a cut one: the text goes to a file beside it, reaches
/// the disk and is renamed over it, if the file is still `expected` (none:
/// still missing), guarded with `how`; else the file is left as it is. A link
/// stays a link (its file is replaced), and the file keeps its permissions.
guarded_step replace_file_if_unchanged(const disk_io& disk, const std::string& path,
                                       std::string_view text,
                                       const std::optional<file_identity>& expected, guard how);
