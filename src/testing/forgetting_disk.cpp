/*
 * Simulates file contents and file names separately, each with a current and a flushed side. A
 * path's entry points to shared file nodes: the one it names now, the one named at the last flush
 * and those since; a node keeps its current bytes beside the flushed ones. The operations from
 * io() change the current side under `lock`, flushes copy it to the stable side, and
 * after_power_cut() works out the possible outcomes from both. Those operations keep `this`, so
 * the disk must outlive them.
 */
#include "testing/forgetting_disk.h"

#include "failure.h"
#include "files/working_files.h"
#include "testing/temp_folder.h"

forgetting_disk::forgetting_disk(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) {
        auto file = std::make_shared<node>();
        file->number = next_number_++;
        file->bytes = file->stable = bytes;
        names_[path] = name{file, file, {}};
    }
    for (const std::string& folder : {std::string("."), output_folder_name}) {
        auto file = new_node();
        file->folder = true;
        names_[folder] = name{file, file, {}};
    }
}

// Numbers are never reused, so a file that takes another's place at a path has a different
// identity even when size and version agree.
forgetting_disk::binding forgetting_disk::new_node() {
    auto file = std::make_shared<node>();
    file->number = next_number_++;
    return file;
}

// Null both for a path never used and for one whose file was removed or renamed away, whose entry
// stays in names_.
forgetting_disk::binding forgetting_disk::bound(const std::string& path) const {
    const auto at = names_.find(path);
    return at == names_.end() ? nullptr : at->second.now;
}

// The earlier binding isn't lost: it is still in `since` or `stable`, so a power cut may bring it
// back. A null file records a removal in the same way.
void forgetting_disk::bind(const std::string& path, binding file) {
    name& entry = names_[path];  // a name not seen before had no file on the disk either
    entry.now = file;
    entry.since.push_back(std::move(file));
}

void forgetting_disk::settle(const std::string& path) {
    name& entry = names_[path];
    entry.stable = entry.now;
    entry.since.clear();
}

// The version rises with each write and cut, so a rewrite of the same length still changes the
// identity, while a rename leaves it as it was.
file_identity forgetting_disk::identity_of(const node& file) {
    return file_identity{1,          file.number, file.bytes.size(), file.version, file.version,
                         file.folder};
}

std::optional<file_identity> forgetting_disk::identity(const std::string& path) const {
    const binding file = bound(path);
    if (!file) return std::nullopt;
    return identity_of(*file);
}

void forgetting_disk::changed() {
    if (after) after();
}

std::optional<std::string> forgetting_disk::now(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const binding file = bound(path);
    if (!file || file->folder) return std::nullopt;
    return file->bytes;
}

// Each node the name has had since the last flush gives its flushed bytes and then every cut of
// them; the settled node comes last. A flushed file "kept" that is emptied and rewritten has cuts
// {0} and gives "kept" and ""; a new file never flushed gives "" from `since`, then none from the
// null `stable`.
std::vector<std::optional<std::string>> forgetting_disk::after_power_cut(
    const std::string& path) const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::vector<std::optional<std::string>> states;
    const auto at = names_.find(path);
    if (at == names_.end()) return {std::nullopt};
    std::vector<binding> named = at->second.since;
    named.push_back(at->second.stable);
    for (const binding& file : named) {
        if (!file) {
            states.push_back(std::nullopt);
            continue;
        }
        states.push_back(file->stable);
        // A cut longer than the flushed bytes leaves them whole, as substr stops at their end: 4
        // flushed bytes cut to 6 stay 4.
        for (std::size_t size : file->cuts) states.push_back(file->stable.substr(0, size));
    }
    return states;
}

std::set<std::string> forgetting_disk::paths() const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::set<std::string> found;
    for (const auto& [path, entry] : names_) {
        // A removed file still counts until its removal is flushed, because `stable` or `since`
        // can bring it back.
        bool named = entry.now || entry.stable;
        for (const binding& file : entry.since) named = named || file;
        if (named) found.insert(path);
    }
    return found;
}

// Only the volatile bytes and the version change, so the held_file that the guarded rename gave
// back shows the new text and a new identity.
void forgetting_disk::write_replaced(std::string_view text) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!replaced_) throw failure("no file was replaced");
    replaced_->bytes = native_text(text);
    ++replaced_->version;
}

void forgetting_disk::make_folder(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto file = new_node();
    file->folder = true;
    names_[path] = name{file, file, {}};
}

disk_io forgetting_disk::io() {
    disk_io disk;
    // The working folder is "/工作" and takes its lock and its output folder at once.
    disk.current_directory = [] { return std::string("/工作"); };
    disk.absolute = [](const std::string& name) { return "/工作/" + name; };
    disk.exists = [this](const std::string& name) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return bound(name) != nullptr;
    };
    disk.read = [this](const std::string& path) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const binding file = bound(path);
        if (!file) throw failure("无法打开 " + path + "：找不到该文件或文件夹");
        if (file->folder) throw failure("无法读取 " + path + "：这是一个文件夹");
        return file->bytes;
    };
    disk.lock_working_folder = [] { return true; };
    disk.claim_output_folder = [] {};
    disk.leave_output_folder = [] {};
    disk.write = [this](const std::string& path, std::string_view text,
                        const write_options& options) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // Called before anything is changed, so a throw from here leaves the disk as it was.
        if (before) before("write", path);
        binding file = bound(path);
        if (file && file->folder)
            throw failure("无法打开 " + path + " 写入", "这是一个文件夹", fault::keyword);
        if (!file) {
            file = new_node();
            bind(path, file);
        }
        if (options.how == output_file::emptied) {
            // Emptying is a size change, which may reach the disk without the new text. Appending
            // needs no such entry: without a flush the added bytes are simply lost.
            if (!file->bytes.empty()) file->cuts.push_back(0);
            file->bytes = native_text(text);
        } else {
            file->bytes += native_text(text);
        }
        ++file->version;
        if (options.sync) {
            file->stable = file->bytes;
            file->cuts.clear();
            settle(path);
        }
        changed();
    };
    disk.rename = [this](const std::string& from, const std::filesystem::path& to, bool through,
                         const std::string& what) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const std::string target = path_text(to);
        if (before) before("rename", target);
        const binding file = bound(from);
        if (!file) throw failure(what, "找不到该文件或文件夹", fault::keyword);
        if (const binding there = bound(target); there && there->folder)
            throw failure(what, "这是一个文件夹", fault::keyword);
        bind(target, file);
        bind(from, nullptr);
        // A rename written through settles both names but not the content: a source never flushed
        // still comes back empty after a power cut, now under the target's name.
        if (through) settle(target), settle(from);
        changed();
    };
    disk.remove = [this](const std::string& path) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (!bound(path)) return;
        bind(path, nullptr);
        changed();
    };
    disk.sync_all = [this](const std::string& folder) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (before) before("sync_all", folder);
        // The whole disk is flushed whatever `folder` says, which only goes to `before`.
        // Afterwards each path has a single possible state.
        for (auto& [path, entry] : names_) {
            if (entry.now) entry.now->stable = entry.now->bytes, entry.now->cuts.clear();
            for (const binding& file : entry.since)
                if (file) file->stable = file->bytes, file->cuts.clear();
            entry.stable = entry.now;
            entry.since.clear();
        }
        ++syncs;
    };
    disk.identify = [this](const std::string& path) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return identity(path);
    };
    disk.read_if_unchanged = [this](const std::string& path, const file_identity& expected) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // A missing file has no identity and so never equals `expected`, which is why bound(path)
        // can't be null further down.
        if (identity(path) != expected) return guarded_step(guarded_step::changed);
        if (held_open.count(path)) return guarded_step(guarded_step::in_use);
        guarded_step step;
        step.bytes = bound(path)->bytes;
        return step;
    };
    disk.cut_if_unchanged = [this](const std::string& path, const file_identity& expected,
                                   std::uint64_t size, guard how) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (before) before("cut", path);
        if (identity(path) != expected) return guarded_step(guarded_step::changed);
        if (held_open.count(path) && how == guard::exclusive)
            return guarded_step(guarded_step::in_use);
        const binding file = bound(path);
        file->bytes.resize(std::size_t(size));
        file->cuts.push_back(std::size_t(size));
        ++file->version;
        guarded_step step;
        step.after = identity(path);
        changed();
        return step;
    };
    disk.rename_if_unchanged = [this](const std::string& from, const std::filesystem::path& to,
                                      const std::optional<file_identity>& expected, guard how) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const std::string target = path_text(to);
        if (before) before("replace", target);
        // Comparison and rename happen under one lock, so no other operation comes between them.
        // An `expected` without a value demands that the target doesn't exist.
        if (identity(target) != expected) return guarded_step(guarded_step::changed);
        if (held_open.count(target) && how == guard::exclusive)
            return guarded_step(guarded_step::in_use);
        const binding file = bound(from);
        if (!file) throw failure("无法替换 " + target, "找不到该文件或文件夹", fault::keyword);
        // Fetched before bind(), after which the target already names the new file.
        const binding old = bound(target);
        bind(target, file);
        bind(from, nullptr);
        guarded_step step;
        step.after = identity(target);
        if (holds_replaced && old) {
            replaced_ = old;
            // Both lambdas share ownership of `old`, so the node lives on after a flush has made
            // the names forget it. They take the lock themselves because they may run after this
            // operation has returned.
            step.replaced = held_file{
                [this, old]() -> std::optional<file_identity> {
                    std::lock_guard<std::recursive_mutex> hold(lock);
                    return identity_of(*old);
                },
                [this, old] {
                    std::lock_guard<std::recursive_mutex> hold(lock);
                    return old->bytes;
                },
            };
        }
        changed();
        return step;
    };
    return disk;
}
