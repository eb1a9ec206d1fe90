// Under Wine a Windows program can start a Linux one, but hands it no standard
// handles and can't wait for or end it: the service runs inside a POSIX shell
// that sends its output to a file and stops it once its folder is gone.
#include <windows.h>
#include <winsock2.h>

#include <stdexcept>
#include <thread>

#include "platform/file_system.h"
#include "testing/sample_service.h"

namespace fs = std::filesystem;

bool read_port(const fs::path& out, int& port);

namespace {

using to_unix_name = char*(CDECL*)(const wchar_t*);
using to_dos_name = wchar_t*(CDECL*)(const char*);

template <typename function>
function wine_function(const char* name) {
    // Through void*: FARPROC is a function type of its own.
    return reinterpret_cast<function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), name)));
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Starts `sh -c command` and returns at once.
void start_shell(const std::string& command) {
    wchar_t* shell = wine_function<to_dos_name>("wine_get_dos_file_name")("/bin/sh");
    if (!shell) throw std::runtime_error("no /bin/sh: these tests need Wine");
    std::wstring line =
        L"\"" + std::wstring(shell) + L"\" -c \"" + to_path(command).wstring() + L"\"";
    HeapFree(GetProcessHeap(), 0, shell);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        throw std::runtime_error("cannot start a shell");
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

}  // namespace

sample_service::sample_service(const std::vector<std::string>& switches) {
    log = files.root / "requests.log";
    std::string command = quoted(SAMPLE_SERVICE_BINARY) + " --log " + quoted(shell_path(log));
    for (const std::string& s : switches) command += " " + quoted(s);
    const std::string folder = quoted(shell_path(files.root));
    // No double quotes in it: it goes between them on the Windows command line.
    start_shell(command + " > " + quoted(shell_path(files.root / "service.out")) +
                " 2>&1 & service=$!; "
                "while [ -d " +
                folder + " ]; do sleep 0.1; done; kill -9 $service");
    if (!read_port(files.root / "service.out", port))
        throw std::runtime_error("the sample service did not start");
}

sample_service::~sample_service() = default;  // removing `files` stops it

int closed_port() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(s);
    return ntohs(address.sin_port);
}

int run_shell(const std::string& command) {
    temp_folder done;
    const fs::path status = done.root / "status";
    start_shell("(" + command + "); echo $? > " + quoted(shell_path(status)) + ".part; mv " +
                quoted(shell_path(status)) + ".part " + quoted(shell_path(status)));
    if (!eventually([&] { return fs::exists(status); }, 120)) return -1;
    return std::stoi(read_bytes(status));
}

std::string shell_path(const fs::path& path) {
    char* name = wine_function<to_unix_name>("wine_get_unix_file_name")(fs::absolute(path).c_str());
    if (!name) throw std::runtime_error("no Unix name for " + path_text(path));
    std::string unix_name(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix_name;
}

bool under_wine() { return true; }
