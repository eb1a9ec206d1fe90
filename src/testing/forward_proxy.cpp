/*
 * Runs tinyproxy as a child process and reads back from its log what it was asked. The constructor
 * writes a configuration, starts the process and has the port tried until it takes connections;
 * the destructor ends it. The log in `files` is the only source of requests(), so the configured
 * log level must be one that records them.
 */
#include "testing/forward_proxy.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

namespace fs = std::filesystem;

namespace {

const fs::path tinyproxy_binary = "/usr/bin/tinyproxy";

// Only connects and closes, without sending a request. A failed socket() counts as not ready.
bool takes_connections(int port) {
    const int socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket_);
    return connected;
}

}  // namespace

forward_proxy::forward_proxy(forward_proxy_options options) {
    std::error_code missing;
    if (!fs::exists(tinyproxy_binary, missing))
        throw std::runtime_error("forward_proxy: no " + tinyproxy_binary.string() +
                                 " (bash scripts/install_deps.sh installs tinyproxy)");
    const fs::path log = files.root / "tinyproxy.log";
    const fs::path configuration = files.root / "tinyproxy.conf";
    id = start_on_a_free_port(
             "forward_proxy: tinyproxy", port,
             [&] { return options.port ? options.port : closed_port(); },
             [&](int chosen) {
                 // Written at each start, since the port stands in it. The stream is a temporary,
                 // so the file is closed and complete before tinyproxy reads it.
                 std::ofstream(configuration)
                     << "Port " << chosen << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 200\n"
                     << "LogFile \"" << path_text(log) << "\"\nLogLevel Connect\n"
                     << "DisableViaHeader Yes\n"
                     << (options.login ? "BasicAuth user secret\n" : "");
                 // The log of an earlier start would otherwise show up in the failure text.
                 std::error_code gone;
                 fs::remove(log, gone);
                 // The option -d keeps tinyproxy in the foreground, so the pid is that of the
                 // proxy itself and the destructor's signal reaches it.
                 return start_process(
                     {tinyproxy_binary.string(), "-d", "-c", path_text(configuration)}, files.root,
                     "/dev/null", files.root / "tinyproxy.out");
             },
             [&] { return takes_connections(port); },
             [&] { return text_of(log) + text_of(files.root / "tinyproxy.out"); })
             .pid;
}

forward_proxy::~forward_proxy() {
    if (id < 0) return;
    process running{pid_t(id)};
    running.kill(SIGTERM);
    // The process must have ended before `files` is destroyed, which happens right after this
    // body.
    running.wait();
}

std::string forward_proxy::url() const { return "http://" + address(); }

std::string forward_proxy::address() const { return "127.0.0.1:" + std::to_string(port); }

std::vector<std::string> forward_proxy::requests() const {
    std::vector<std::string> seen;
    std::istringstream lines(text_of(files.root / "tinyproxy.log"));
    const std::string mark = "Request (file descriptor ";
    for (std::string line; std::getline(lines, line);) {
        // A line with "Request (file descriptor 5): CONNECT localhost:1234 HTTP/1.1" gives
        // "CONNECT localhost:1234": the text after "): ", up to the last " HTTP/". Lines without
        // the mark are skipped.
        std::size_t at = line.find(mark);
        if (at == std::string::npos || (at = line.find("): ", at)) == std::string::npos) continue;
        std::string request = line.substr(at + 3);
        if (const std::size_t version = request.rfind(" HTTP/"); version != std::string::npos)
            request.resize(version);
        seen.push_back(request);
    }
    return seen;
}
