#include "platform/file_system.h"

#include "failure.h"

namespace fs = std::filesystem;

fs::path to_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        throw failure("文件名含有NUL字符");
    // A char8_t string is read as UTF-8 on every platform, never in the ANSI code page.
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

std::string path_text(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string current_directory() { return path_text(fs::current_path()); }

std::string absolute_text(std::string_view name) { return path_text(fs::absolute(to_path(name))); }
