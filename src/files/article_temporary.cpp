#include "files/article_temporary.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "failure.h"
#include "files/working_files.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

const std::string in_writing = "~写入中\u3000";

const std::string& run_id() {
    // Random, not the process id: runs on two machines can share one folder.
    static const std::string id = [] {
        std::random_device random;
        const std::uint64_t value = std::uint64_t(random()) << 32 | random();
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return std::string(text);
    }();
    return id;
}

std::string in_output(const std::string& name) { return output_folder_name + "/" + name; }

void remove_file(const std::string& path) {
    std::error_code ignored;
    fs::remove(to_path(path), ignored);
}

std::optional<file_lock> own_lock;

// Removes what the run `id` left, its temporaries and then its lock file, when that run is gone.
void sweep(const std::string& id, const std::vector<std::string>& temporaries) {
    const std::string lock = in_output(in_writing + id + ".lock");
    std::error_code error;
    if (!fs::exists(to_path(lock), error) && !error) {
        for (const std::string& temporary : temporaries)
            remove_file(temporary);  // the lock file comes first
        return;
    }
    try {
        std::optional<file_lock> taken = file_lock::take(lock, false);
        if (!taken) return;  // its run is alive
        for (const std::string& temporary : temporaries) remove_file(temporary);
        taken->remove();
    } catch (const failure&) {
        // Gone meanwhile (its run ended) or not ours to open: leave it.
    }
}

}  // namespace

std::string article_temporary(const std::string& folder, std::uint64_t number) {
    return (folder.empty() ? "" : folder + "/") + in_writing + run_id() + "-" +
           std::to_string(number) + ".tmp";
}

void claim_output_folder() {
    // Compared in the system's own spelling: the folder may hold a million articles.
    const fs::path::string_type start = to_path(in_writing).native();
    std::map<std::string, std::vector<std::string>> left;  // by run id, its temporaries
    std::error_code error;
    for (fs::directory_iterator entry(to_path(output_folder_name), error), end;
         !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().native().starts_with(start)) continue;
        const std::string name = path_text(entry->path().filename());
        const std::string rest = name.substr(in_writing.size());
        if (rest.ends_with(".lock")) {
            left[rest.substr(0, rest.size() - 5)];
        } else if (rest.ends_with(".tmp")) {
            // "<id>-<number>.tmp"; an older tool wrote "<id>.tmp", and before that ".tmp" alone.
            const std::string id = rest.substr(0, std::min(rest.find('-'), rest.size() - 4));
            left[id].push_back(in_output(name));
        }
    }
    if (error) throw failure("无法读取文件夹 " + output_folder_name + "：" + error_text(error));
    for (const auto& [id, temporaries] : left) sweep(id, temporaries);
    const std::string lock = in_output(in_writing + run_id() + ".lock");
    // The id is new, so whoever holds this lock is a run starting meanwhile that
    // found the file without its temporary, for the moment it takes to remove it.
    for (int attempt = 0; !(own_lock = file_lock::take(lock, true)); ++attempt) {
        if (attempt == 200) throw failure("无法锁定 " + lock + "：另一个程序已锁定它");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void leave_output_folder() {
    if (!own_lock) return;
    own_lock->remove();
    own_lock.reset();
}
