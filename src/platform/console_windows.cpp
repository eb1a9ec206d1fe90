// The console's system calls on Windows: a console window speaks UTF-16 and
// has a title of its own; a file or a pipe gets the bytes, with CR LF.
#include <windows.h>

#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/console_os.h"

namespace {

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
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

void write_console(std::string_view text) {
    std::wstring wide = widen(text);
    DWORD written;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.data(), DWORD(wide.size()), &written,
                  nullptr);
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
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), native.data(), DWORD(native.size()), &written,
              nullptr);
}

// A console call beyond those every Windows and Wine has, looked up at run time:
// imported, a call Wine lacks ends the program at its first use. Null where missing.
template <class Function>
Function* console_call(const char* name) {
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
}

// A selection in a console window (QuickEdit) holds up every write until it ends.
// Wine 8 has no GetConsoleSelectionInfo: there, no selection.
bool output_waits() {
    using get_selection_info = BOOL WINAPI(CONSOLE_SELECTION_INFO*);
    static get_selection_info* const selection_info =
        console_call<get_selection_info>("GetConsoleSelectionInfo");
    CONSOLE_SELECTION_INFO selection;
    return selection_info && output_is_console() && selection_info(&selection) &&
           (selection.dwFlags & CONSOLE_SELECTION_IN_PROGRESS) != 0;
}

// Ctrl+C, Ctrl+Break and closing the window end the program at once, as a kill
// does elsewhere: no exit handlers run while workers may still be writing.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Not behind a write the console holds up: the program must end all the same.
    flush_console_if_free();
    restore_console();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

UINT output_code_page = 0, input_code_page = 0;  // as set_up_console found them; 0: no console

}  // namespace

bool output_is_console() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

void write_out(std::string_view text) {
    if (console_output())
        write_console(text);
    else
        write_bytes(text);
}

std::size_t write_without_waiting(std::string_view text) {
    if (output_waits()) return 0;
    write_out(text);
    return text.size();
}

bool read_line(std::string& line) {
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
    return bool(std::getline(std::cin, line)) || !line.empty();
}

std::string show_title(std::string_view text) {
    if (GetConsoleWindow()) SetConsoleTitleW(widen(text).c_str());
    return {};
}

void set_up_console() {
    output_code_page = GetConsoleOutputCP();
    input_code_page = GetConsoleCP();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void restore_console() {
    if (output_code_page) SetConsoleOutputCP(output_code_page);
    if (input_code_page) SetConsoleCP(input_code_page);
}

void discard_typed_input() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) FlushConsoleInputBuffer(in);
}

bool input_is_interactive() { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }
