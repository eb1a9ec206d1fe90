// A program that holds a file open without sharing it, as a spreadsheet or an
// editor on Windows may: hold_file <path> <milliseconds>. Says "held" once it
// holds the file. For the tests of the Windows build under Wine.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    // The tool opens the file itself now and then (the failure file at each
    // failure): the first moment it is free is taken, as a program would.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 20000 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) return 1;
        if (file == INVALID_HANDLE_VALUE) Sleep(1);
    }
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::puts("held");
    std::fflush(stdout);
    Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
