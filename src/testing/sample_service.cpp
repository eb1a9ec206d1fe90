#include "testing/sample_service.h"

#include <nlohmann/json.hpp>
#include <sstream>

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
    if (!fs::exists(log, missing)) return lines;
    std::istringstream text(read_bytes(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> sample_service::requests() const {
    std::vector<std::string> bodies;
    for (const std::string& line : log_lines(log)) {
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
    for (const std::string& line : log_lines(log)) ports.push_back(std::stoi(line));
    return ports;
}

// Reads "port N" once the service has printed it.
bool read_port(const fs::path& out, int& port) {
    return eventually([&] {
        std::error_code missing;
        if (!fs::exists(out, missing)) return false;
        const std::string text = read_bytes(out);
        if (text.rfind("port ", 0) != 0 || text.find('\n') == std::string::npos) return false;
        port = std::stoi(text.substr(5));
        return true;
    });
}
