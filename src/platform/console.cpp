#include "platform/console.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

#include "unicode/character_table.h"
#include "unicode/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Lines are added under console_lock and written under writing_lock (taken
// first), so that a writer held up by the console holds up nobody who adds one.
std::mutex console_lock;
std::mutex writing_lock;
std::string gathered;     // lines not yet written
bool dropping = false;    // lines are left out: the console held up its writer too long
bool handing_off = false;
std::chrono::steady_clock::time_point gathered_since;
constexpr auto gather_limit = std::chrono::milliseconds(200);
constexpr std::size_t handoff_limit = std::size_t(16) << 20;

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

bool output_is_console() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

void write_console(std::string_view text) {
    std::wstring wide = widen(text);
    DWORD written;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.data(), DWORD(wide.size()), &written, nullptr);
}

// Into a file or a pipe: the bytes with CR LF line ends, in one write.
void write_bytes(std::string_view text) {
    std::string native;
    native.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') native += '\r';
        native += c;
    }
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), native.data(), DWORD(native.size()), &written, nullptr);
}

// A selection in a console window (QuickEdit) holds up every write until it ends.
bool output_waits() {
    CONSOLE_SELECTION_INFO selection;
    return output_is_console() && GetConsoleSelectionInfo(&selection) &&
           (selection.dwFlags & CONSOLE_SELECTION_IN_PROGRESS) != 0;
}
#else
bool output_is_console() { return isatty(STDOUT_FILENO) != 0; }

void write_bytes(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nobody reads it any more; the run goes on
        text.remove_prefix(std::size_t(written));
    }
}

void write_console(std::string_view text) { write_bytes(text); }

// The terminal or pipe of the output opened once more, without waiting: a
// write that finds no room (nobody reads, the terminal is stopped) takes what
// fits and returns. Opened anew so that the programs sharing the output keep
// theirs as it was. -1 for files, which never wait, and where it can't be had.
int output_without_waiting() {
    static const int twin = [] {
        struct stat status;
        const bool pipe = fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
        if (!pipe && !isatty(STDOUT_FILENO)) return -1;
        return open(("/proc/self/fd/" + std::to_string(STDOUT_FILENO)).c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }();
    return twin;
}
#endif

bool console_output() {
    static const bool console = output_is_console();
    return console;
}

void write_out(std::string_view text) {
    if (console_output())
        write_console(text);
    else
        write_bytes(text);
}

// Writes what the output takes without waiting; returns how much of the text that was.
std::size_t write_without_waiting(std::string_view text) {
#ifdef _WIN32
    if (output_waits()) return 0;
    write_out(text);
    return text.size();
#else
    const int output = output_without_waiting();
    if (output < 0) {
        write_bytes(text);
        return text.size();
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(output, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // no room now
        if (written <= 0) return text.size();  // nobody reads it any more; the run goes on
        done += std::size_t(written);
    }
    return done;
#endif
}

// Under console_lock: the gathered lines, taken out for writing.
std::string take_gathered() { return std::exchange(gathered, {}); }

// Under writing_lock. While handing off, only what the output takes now: the
// rest stays first in line for the next time.
void write_gathered() {
    std::string text;
    bool waiting_is_no_matter;
    {
        std::lock_guard<std::mutex> hold(console_lock);
        text = take_gathered();
        waiting_is_no_matter = !handing_off;
    }
    if (text.empty()) return;
    if (waiting_is_no_matter) {
        write_out(text);
        return;
    }
    const std::size_t written = write_without_waiting(text);
    if (written == text.size()) return;
    std::lock_guard<std::mutex> hold(console_lock);
    gathered.insert(0, text, written);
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
    // Not behind a write the console holds up: the program must end all the same.
    if (writing_lock.try_lock()) {
        write_gathered();
        writing_lock.unlock();
    }
    restore_console();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

UINT output_code_page = 0, input_code_page = 0;  // as set_up_console found them; 0: no console
#endif

}  // namespace

void set_up_console() {
#ifdef _WIN32
    output_code_page = GetConsoleOutputCP();
    input_code_page = GetConsoleCP();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    signal(SIGPIPE, SIG_IGN);  // a closed output must not end the run: write() then fails
#endif
}

void restore_console() {
#ifdef _WIN32
    if (output_code_page) SetConsoleOutputCP(output_code_page);
    if (input_code_page) SetConsoleCP(input_code_page);
#endif
}

console_handoff::console_handoff() {
    std::lock_guard<std::mutex> hold(console_lock);
    handing_off = true;
}

console_handoff::~console_handoff() {
    {
        std::lock_guard<std::mutex> hold(console_lock);
        handing_off = false;
    }
    flush_console();
}

void print_line(std::initializer_list<std::string_view> parts) { print_lines({parts}); }

void print_lines(std::initializer_list<std::initializer_list<std::string_view>> lines) {
    std::string line;
    for (const auto& parts : lines) {
        bool first = true;
        for (std::string_view part : parts) {
            if (!first) line += ' ';
            line += part;
            first = false;
        }
        line += '\n';
    }
    {
        std::lock_guard<std::mutex> hold(console_lock);
        if (handing_off) {
            if (gathered.size() + line.size() <= handoff_limit) {
                gathered += line;
                dropping = false;
            } else if (!dropping) {
                gathered += "（输出暂停期间的行太多，此处略去了一些）\n";  // once, where they are missing
                dropping = true;
            }
            return;
        }
    }
    std::lock_guard<std::mutex> write(writing_lock);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(console_lock);
        const auto now = std::chrono::steady_clock::now();
        if (gathered.empty()) gathered_since = now;
        gathered += line;
        if (!console_output() && now - gathered_since < gather_limit && gathered.size() < (std::size_t(1) << 16))
            return;
        text = take_gathered();
    }
    write_out(text);
}

std::string visible(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(text, at);
        if (c != invalid_code_point && !(character_flags(c) & (control | bidi_control))) {
            shown.append(text.substr(start, at - start));
            continue;
        }
        char escape[8];
        const unsigned value = c == invalid_code_point ? static_cast<unsigned char>(text[start]) : unsigned(c);
        std::snprintf(escape, sizeof escape, value < 0x100 ? "\\x%02x" : "\\u%04x", value);
        shown += escape;
    }
    return shown;
}

void flush_console() {
    std::lock_guard<std::mutex> write(writing_lock);
    write_gathered();
}

std::string prompt(std::string_view text) {
    {
        std::lock_guard<std::mutex> write(writing_lock);
        write_gathered();
        write_out(text);
    }
    std::string line;
    if (!read_line(line)) return {};
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void set_title(std::string_view text) {
    std::lock_guard<std::mutex> write(writing_lock);
#ifdef _WIN32
    if (GetConsoleWindow()) SetConsoleTitleW(widen(text).c_str());
#else
    if (!console_output()) return;
    const std::string sequence = "\x1b]0;" + std::string(text) + "\x07";
    {
        // In line with the text, so that it waits with it for a terminal that takes nothing.
        std::lock_guard<std::mutex> hold(console_lock);
        if (handing_off) {
            if (gathered.size() + sequence.size() <= handoff_limit) gathered += sequence;
            return;
        }
    }
    write_bytes(sequence);
#endif
}

void discard_typed_input() {
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) FlushConsoleInputBuffer(in);
#else
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
#endif
}

bool input_is_interactive() {
#ifdef _WIN32
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}
