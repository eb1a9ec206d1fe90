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
// Spread over folders of their own, so that workers making their temporaries side by side don't
// wait on one folder's lock.
constexpr std::uint64_t temporary_folders = 16;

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

// What a run left in the output folder: its folder of temporaries, and the temporaries older
// runs wrote beside the articles.
struct left_behind {
    std::vector<std::string> temporaries;
    bool folder = false;
};

void remove_left(const std::string& id, const left_behind& left) {
    for (const std::string& temporary : left.temporaries) remove_file(temporary);
    if (left.folder) {
        std::error_code ignored;
        fs::remove_all(to_path(in_output(in_writing + id)), ignored);
    }
}

// Removes what the run `id` left, its temporaries and then its lock file, when that run is gone.
void sweep(const std::string& id, const left_behind& left) {
    const std::string lock = in_output(in_writing + id + ".lock");
    std::error_code error;
    if (!fs::exists(to_path(lock), error) && !error) {
        remove_left(id, left);  // the lock file comes first
        return;
    }
    try {
        std::optional<file_lock> taken = file_lock::take(lock, false);
        if (!taken) return;  // its run is alive
        remove_left(id, left);
        taken->remove();
    } catch (const failure&) {
        // Gone meanwhile (its run ended) or not ours to open: leave it.
    }
}

}  // namespace

std::string article_temporary(const std::string& folder, std::uint64_t number) {
    return (folder.empty() ? "" : folder + "/") + in_writing + run_id() + "/" +
           std::to_string(number % temporary_folders) + "/" + std::to_string(number) + ".tmp";
}

void claim_output_folder() {
    // Compared in the system's own spelling: the folder may hold a million articles.
    const fs::path::string_type start = to_path(in_writing).native();
    std::map<std::string, left_behind> left;  // by run id
    std::error_code error;
    for (fs::directory_iterator entry(to_path(output_folder_name), error), end;
         !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().native().starts_with(start)) continue;
        const std::string name = path_text(entry->path().filename());
        const std::string rest = name.substr(in_writing.size());
        std::error_code not_a_folder;
        if (rest.ends_with(".lock")) {
            left[rest.substr(0, rest.size() - 5)];
        } else if (rest.ends_with(".tmp")) {
            // An older tool's, beside the articles: "<id>-<number>.tmp", "<id>.tmp", ".tmp".
            const std::string id = rest.substr(0, std::min(rest.find('-'), rest.size() - 4));
            left[id].temporaries.push_back(in_output(name));
        } else if (entry->is_directory(not_a_folder)) {
            left[rest].folder = true;
        }
    }
    if (error) throw failure("无法读取文件夹 " + output_folder_name + "：" + error_text(error));
    for (const auto& [id, what] : left) sweep(id, what);
    const std::string lock = in_output(in_writing + run_id() + ".lock");
    // The id is new, so whoever holds this lock is a run starting meanwhile that
    // found the file without its temporary, for the moment it takes to remove it.
    for (int attempt = 0; !(own_lock = file_lock::take(lock, true)); ++attempt) {
        if (attempt == 200) throw failure("无法锁定 " + lock + "：另一个程序已锁定它");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The temporaries go into a folder of their own: in the output folder each one's name
    // would be made and removed again in a folder that may hold a million names, under the
    // lock the articles' names are given under.
    const std::string folder = in_output(in_writing + run_id());
    std::error_code made;
    fs::create_directory(to_path(folder), made);
    if (made) throw failure("无法创建文件夹 " + folder + "：" + error_text(made));
    for (std::uint64_t i = 0; i < temporary_folders; ++i) {
        fs::create_directory(to_path(folder + "/" + std::to_string(i)), made);
        if (made) throw failure("无法创建文件夹 " + folder + "：" + error_text(made));
    }
}

void leave_output_folder() {
    if (!own_lock) return;
    std::error_code ignored;
    fs::remove_all(to_path(in_output(in_writing + run_id())), ignored);
    own_lock->remove();
    own_lock.reset();
}
