#include "platform/console.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace {

std::mutex console_lock;  // one line at a time, whoever writes it

#ifdef _WIN32
// A real Windows console speaks UTF-16; anything else (a pipe, a file) gets the bytes.
bool is_console(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

std::wstring widen(std::string_view text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}
#endif

void write_out(std::string_view text) {
    std::lock_guard<std::mutex> hold(console_lock);
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_console(out)) {
        std::wstring wide = widen(text);
        DWORD written;
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
#endif
    // On a terminal the stream is line buffered; into a file or a pipe it is
    // flushed in blocks, and before each prompt. stdout in text mode writes LF
    // as CR LF on Windows.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool read_line(std::string& line) {
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) {
        std::wstring wide;
        wchar_t buffer[256];
        DWORD count = 0;
        while (ReadConsoleW(in, buffer, 256, &count, nullptr) && count > 0) {
            wide.append(buffer, count);
            if (wide.back() == L'\n') break;
        }
        if (wide.empty()) return false;
        line = narrow(wide);
        return true;
    }
#endif
    return bool(std::getline(std::cin, line)) || !line.empty();
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and closing the window end the program at once, as a kill
// does elsewhere: no exit handlers run while workers may still be writing.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}
#endif

}  // namespace

void set_up_console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#endif
}

void print_line(std::initializer_list<std::string_view> parts) {
    std::string line;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) line += ' ';
        line += part;
        first = false;
    }
    line += '\n';
    write_out(line);
}

std::string prompt(std::string_view text) {
    write_out(text);
    std::fflush(stdout);
    std::string line;
    if (!read_line(line)) return {};
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}
