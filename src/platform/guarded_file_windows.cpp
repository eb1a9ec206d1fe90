// Writing files, and changing the keyword file only while it is still what the
// run left, on Windows. Opening it without sharing closes the window between
// the check and the change: no other program can open it meanwhile, and a
// program that holds it open makes the step wait for a later update.
#include <windows.h>

#include <utility>

#include "failure.h"
#include "platform/file_system.h"
#include "platform/file_system_windows.h"

namespace {

bool in_use(DWORD error) { return windows_fault(error) == fault::busy; }
bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

[[noreturn]] void fail(const std::string& what) { throw windows_error(what, GetLastError()); }

// A handle closed when it goes.
struct handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

bool still(HANDLE file, const file_identity& expected) { return identity_of(file) == expected; }

// Opens the file for a guarded step: done, or what keeps the step from being
// done (held by another program, gone). Fails on other errors.
guarded_step::result open_for_step(handle& file, const std::string& path, DWORD access, DWORD share,
                                   const std::string& what) {
    file.h = CreateFileW(long_path(to_path(path)).c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h != INVALID_HANDLE_VALUE) return guarded_step::done;
    const DWORD error = GetLastError();
    if (in_use(error)) return guarded_step::in_use;
    if (missing(error)) return guarded_step::changed;
    fail(what);
}

// The step is done: its identity is the one the file has once the handle is
// closed, since closing a written file may set its times once more.
guarded_step done_with(handle& file, const std::string& path) {
    CloseHandle(std::exchange(file.h, INVALID_HANDLE_VALUE));
    guarded_step step;
    step.after = identify(path);
    return step;
}

}  // namespace

output_file::output_file(const std::string& path, mode how) : path_(path) {
    // GENERIC_WRITE for appending too: FlushFileBuffers asks for it. One writer at a
    // time appends (work_lock), so the end found at the start stays the end.
    HANDLE file =
        CreateFileW(long_path(to_path(path)).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    how == at_end ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("无法打开 " + path + " 写入");
    LARGE_INTEGER none{};
    if (how == at_end && !SetFilePointerEx(file, none, nullptr, FILE_END)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        SetLastError(error);
        fail("无法写入 " + path);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

output_file::~output_file() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void output_file::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &wrote, nullptr))
            fail("无法写入 " + path_);
        bytes.remove_prefix(wrote);
    }
}

void output_file::take_mode_of(const std::filesystem::path&) {
}  // permissions are the folder's here

void output_file::sync() {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) fail("无法写入 " + path_);
}

void output_file::close() {
    HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    if (!CloseHandle(file)) fail("无法写入 " + path_);
}

guarded_step read_if_unchanged(const std::string& path, const file_identity& expected) {
    if (expected.folder) throw failure("无法读取 " + path + "：这是一个文件夹");
    // Shared for reading only: fails while another program has it open for writing.
    handle file;
    if (const auto found =
            open_for_step(file, path, GENERIC_READ, FILE_SHARE_READ, "无法打开 " + path);
        found != guarded_step::done)
        return found;
    if (!still(file.h, expected)) return {guarded_step::changed};
    guarded_step step;
    step.bytes.reserve(std::size_t(expected.size));
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) fail("无法读取 " + path);
        if (got == 0) return step;
        step.bytes.append(buffer, got);
    }
}

guarded_step cut_if_unchanged(const std::string& path, const file_identity& expected,
                              std::uint64_t size, guard) {
    handle file;
    if (const auto found =
            open_for_step(file, path, GENERIC_READ | GENERIC_WRITE, 0, "无法截短 " + path);
        found != guarded_step::done)
        return found;
    if (!still(file.h, expected)) return {guarded_step::changed};
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    if (!SetFilePointerEx(file.h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.h))
        fail("无法截短 " + path);
    return done_with(file, path);
}

guarded_step rename_if_unchanged(const std::string& from, const std::filesystem::path& to,
                                 const std::optional<file_identity>& expected, guard) {
    const std::string target = path_text(to);
    DWORD how = MOVEFILE_REPLACE_EXISTING;
    if (expected) {
        if (expected->folder) throw failure("无法替换 " + target + "：这是一个文件夹");
        handle old;
        if (const auto found = open_for_step(old, target, GENERIC_READ, 0, "无法替换 " + target);
            found != guarded_step::done)
            return found;
        if (!still(old.h, *expected)) return {guarded_step::changed};
    } else {
        how = 0;  // nothing may have come into its place: a file made meanwhile is not replaced
    }
    // Held unshared (but for the rename itself) so that nobody opens the new
    // file before its identity is taken.
    const std::wstring source = long_path(to_path(from));
    handle file{CreateFileW(source.c_str(), GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) fail("无法替换 " + target);
    if (MoveFileExW(source.c_str(), long_path(to).c_str(), how)) return done_with(file, target);
    const DWORD error = GetLastError();
    if (in_use(error)) return {guarded_step::in_use};
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {guarded_step::changed};
    fail("无法替换 " + target);
}
