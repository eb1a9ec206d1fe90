// Test helpers that work alike on every platform: a fresh temporary working
// folder and whole files read and written as bytes.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// A fresh folder holding `work`, the working folder, entered by nothing and
/// removed at the end. Files beside `work` (inputs, outputs) never count as the tool's.
struct temp_folder {
    std::filesystem::path root;
    std::filesystem::path work;
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
};

std::string read_bytes(const std::filesystem::path& path);
/// Text with LF as this build's native line end, as the tool's writes leave it.
std::string native_text(std::string_view text);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
/// The names in a folder, sorted, as UTF-8; the lock files the tool keeps for
/// itself (a killed run leaves them behind, and they are empty) are left out.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

/// Waits up to `seconds` until condition() holds; returns whether it did.
bool eventually(const std::function<bool()>& condition, double seconds = 10);
