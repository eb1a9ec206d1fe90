/*
 * Reads back what the service process wrote to its files, the only channel between it and a test.
 * The request accessors parse the whole log afresh on every call, so a result covers what was
 * logged by then. Each platform's constructor calls read_port to learn the port that url() needs.
 */
#include "testing/sample_service.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"

namespace fs = std::filesystem;

std::string sample_service::url(std::string_view scheme, std::string_view host) const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port) +
           "/article";
}

// The log's lines: the remote port, a tab, the raw form body, a tab, the headers as a JSON object
// (which has no tab of its own).
static std::vector<std::string> log_lines(const fs::path& log) {
    std::vector<std::string> lines;
    std::error_code missing;
    // The error_code overload doesn't throw; no log yet means no requests.
    if (!fs::exists(log, missing)) return lines;
    std::istringstream text(read_bytes(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> sample_service::requests() const {
    std::vector<std::string> bodies;
    for (const std::string& line : log_lines(log)) {
        // Cut at the first and the last tab, so a tab inside the body stays: "40112\ttitle=a\t{}"
        // gives start 6 and a last tab at 13, hence the 7 characters "title=a".
        const std::size_t start = line.find('\t') + 1;
        bodies.push_back(line.substr(start, line.rfind('\t') - start));
    }
    return bodies;
}

std::vector<std::map<std::string, std::string>> sample_service::request_headers() const {
    std::vector<std::map<std::string, std::string>> sent;
    for (const std::string& line : log_lines(log))
        sent.push_back(nlohmann::json::parse(line.substr(line.rfind('\t') + 1))
                           .get<std::map<std::string, std::string>>());
    return sent;
}

std::vector<int> sample_service::request_ports() const {
    std::vector<int> ports;
    // stoi stops at the tab after the port.
    for (const std::string& line : log_lines(log)) ports.push_back(std::stoi(line));
    return ports;
}

// Reads "port N" once the service has printed it.
bool read_port(const fs::path& out, int& port) {
    return eventually([&] {
        std::error_code missing;
        if (!fs::exists(out, missing)) return false;
        const std::string text = read_bytes(out);
        // Wait for the line end too: a read in mid-write could see "port 40" of "port 40112" and
        // take 40 for the port.
        if (text.rfind("port ", 0) != 0 || text.find('\n') == std::string::npos) return false;
        port = std::stoi(text.substr(5));
        return true;
    });
}

std::vector<std::string> make_test_certificates(const fs::path& folder) {
    const std::string dir = shell_path(folder);
    // No double quotes in it: under Wine run_shell's command goes between them. The names go in
    // through san.ext because x509 -req does not copy them from a request by default.
    const std::string make_keys =
        "cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout ca.key"
        " -out ca.pem"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key"
        " -out server.csr"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
        " -extfile san.ext -out server.pem";
    // The parentheses make the redirection cover every step of the chain.
    if (run_shell("(" + make_keys + ") >/dev/null 2>&1") != 0)
        throw std::runtime_error("make_test_certificates: openssl failed");
    return {"--cert", dir + "/server.pem", "--key", dir + "/server.key"};
}
