// A disk in memory that forgets, in the manner of a power cut: what was written
// stays volatile until a flush makes it stable. Names (made, renamed, removed)
// and the size a cut leaves are the file system's own bookkeeping, which may
// reach the platter at any moment or not at all, in any order; written bytes
// reach it only through a flush of their file or of the whole file system. So
// after a power cut at any step a file may be at any of the states its name and
// size went through since the last flush, with only its flushed bytes in it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/disk.h"

class forgetting_disk {
   public:
    /// A disk holding `files` (path to bytes), all of them on stable storage,
    /// and the folders "." and "输出文章".
    explicit forgetting_disk(const std::map<std::string, std::string>& files);

    /// The run's disk operations on this disk.
    disk_io io();

    /// Called before each operation (its name: write, rename, remove, sync_all,
    /// cut, replace) with its path, under the disk's lock; may throw to refuse it.
    std::function<void(std::string_view operation, const std::string& path)> before;
    /// Called after each operation that changed something, under the disk's lock:
    /// the moment to ask what a power cut would leave.
    std::function<void()> after;

    /// What the file holds now, as the run sees it; none when missing.
    std::optional<std::string> now(const std::string& path) const;
    /// Everything a power cut right now could leave at the path: none for no file.
    std::vector<std::optional<std::string>> after_power_cut(const std::string& path) const;
    /// Every path that names a file now or could after a power cut.
    std::set<std::string> paths() const;
    /// A folder in place of a file name.
    void make_folder(const std::string& path);

    /// Files another program holds open: a guarded step that must be alone with one finds it in
    /// use.
    std::set<std::string> held_open;
    /// Whether a guarded rename gives back the file it replaced, held open, as
    /// Linux does; Windows can't, and neither does this disk unless asked.
    bool holds_replaced = false;
    /// A program that had the file the last guarded rename replaced open
    /// writes `text` into it (LF: the disk writes the native line end).
    void write_replaced(std::string_view text);

    mutable std::recursive_mutex lock;  // the callbacks may ask the disk
    std::size_t syncs = 0;              // flushes of the whole file system

   private:
    struct node {
        std::uint64_t number;
        std::string bytes, stable;      // what it holds, and what a flush put on the disk
        std::vector<std::size_t> cuts;  // sizes it was cut to since, any of which may stand
        std::int64_t version = 0;
        bool folder = false;
    };
    using binding = std::shared_ptr<node>;  // null: no file
    struct name {
        binding now, stable;
        std::vector<binding> since;  // what it named since the last flush
    };

    binding new_node();
    binding bound(const std::string& path) const;
    void bind(const std::string& path, binding file);
    void settle(const std::string& path);  // the name as it stands now is on the disk
    std::optional<file_identity> identity(const std::string& path) const;
    static file_identity identity_of(const node& file);
    void changed();

    std::map<std::string, name> names_;
    binding replaced_;  // the file the last guarded rename replaced
    std::uint64_t next_number_ = 1;
};
