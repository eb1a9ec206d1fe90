/*
 * Gives each test its own folder tree, moves whole files in and out of it without newline
 * translation, and polls for results that arrive later. The constructor makes the tree and the
 * destructor deletes it, so paths into it are good only while the object lives. Failed reads and
 * writes throw, while a failed clean-up is silent.
 */
#include "testing/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/file_system.h"

namespace fs = std::filesystem;

temp_folder::temp_folder() {
    std::random_device random;
    root = fs::temp_directory_path() /
           ("article_batch_test_" + std::to_string(random()) + "_" + std::to_string(random()));
    work = root / to_path("工作目录");
    fs::create_directories(work);
}

temp_folder::~temp_folder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_text(path));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string native_text(std::string_view text) {
    std::string bytes;
    for (char c : text) bytes += c == '\n' ? std::string(native_line_end) : std::string(1, c);
    return bytes;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing here brings out buffered write errors that the stream's destructor would swallow; a
    // failed open ends here too.
    if (!out.flush()) throw std::runtime_error("cannot write " + path_text(path));
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = path_text(entry.path().filename());
        const bool lock = name == working_folder_lock_name ||
                          (name.starts_with("~写入中\u3000") && name.ends_with(".lock"));
        if (!lock) names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting is what makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool eventually(const std::function<bool()>& condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so even zero seconds tests the condition once.
    return condition();
}
