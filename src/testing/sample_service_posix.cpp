/*
 * Runs the service as a direct child process. The constructor keeps its pid in id and returns once
 * the port is known; the destructor rebuilds a process from that id to kill and reap the child.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/file_system.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

namespace fs = std::filesystem;

bool read_port(const fs::path& out, int& port);

sample_service::sample_service(const std::vector<std::string>& switches) {
    log = files.root / "requests.log";
    std::vector<std::string> argv = {SAMPLE_SERVICE_BINARY, "--log", path_text(log)};
    argv.insert(argv.end(), switches.begin(), switches.end());
    process server = start_process(argv, files.root, "/dev/null", files.root / "service.out");
    id = server.pid;
    // A constructor that throws gets no destructor call, so the child has to be ended and reaped
    // here.
    if (!read_port(files.root / "service.out", port)) {
        server.kill(SIGKILL);
        server.wait();
        throw std::runtime_error("the sample service did not start");
    }
}

sample_service::~sample_service() {
    process server{pid_t(id)};
    server.kill(SIGKILL);
    server.wait();
}

int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which has the system pick a free one; getsockname then reads
    // which.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    close(s);
    return ntohs(address.sin_port);
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell ended by a signal has no exit status; -1 is outside the 0 to 255 of a real one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_path(const fs::path& path) { return path_text(path); }

bool under_wine() { return false; }
