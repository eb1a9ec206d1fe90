#include "testing/nginx_front.h"

#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"
#include "run/article_service.h"
#include "testing/sample_service.h"
#include "testing/tool_process.h"

namespace fs = std::filesystem;

namespace {

const fs::path nginx_binary = "/usr/sbin/nginx";  // Debian's package
const std::string generation_path = "/.front/generation";

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The body of a GET on url, or nothing when there was no 200 in time.
std::optional<std::string> get(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);  // one poll; the caller polls again
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || status != 200) return std::nullopt;
    return body;
}

// The processes whose parent is pid: nginx's workers, when pid is its master.
std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone meanwhile
        // pid (comm) state ppid ...: comm may hold spaces and brackets, so from the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == pid) found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

}  // namespace

nginx_front::nginx_front(const std::string& upstream, front_options options)
    : options(std::move(options)) {
    if (!upstream.starts_with("http://"))
        throw std::runtime_error("nginx_front: not an http:// URL: " + upstream);
    const std::size_t path_at = upstream.find('/', 7);
    upstream_address = upstream.substr(7, path_at - 7);
    upstream_path = path_at == std::string::npos ? "/" : upstream.substr(path_at);
    std::error_code missing;
    if (!fs::exists(nginx_binary, missing))
        throw std::runtime_error("nginx_front: no " + nginx_binary.string() +
                                 " (bash scripts/install_deps.sh installs nginx)");
    fs::create_directories(files.root / "logs");
    fs::create_directories(files.root / "temp");
    init_http();
    const fs::path prefix = files.root;
    id = start_on_a_free_port(
             "nginx_front: nginx", port, closed_port,
             [&](int) {
                 ++generation;
                 write_configuration();
                 // What the last try logged is no cause of this one's end.
                 fs::remove(prefix / "logs/error.log");
                 return start_process({nginx_binary.string(), "-p", path_text(prefix) + "/", "-c",
                                       path_text(prefix / "nginx.conf"), "-e",
                                       path_text(prefix / "logs/error.log"), "-g", "daemon off;"},
                                      prefix, "/dev/null", prefix / "nginx.out");
             },
             [&] { return serves_generation(); },
             [&] { return text_of(prefix / "logs/error.log") + text_of(prefix / "nginx.out"); })
             .pid;
}

nginx_front::~nginx_front() {
    if (id < 0) return;
    process master{pid_t(id)};
    master.kill(SIGTERM);  // the master stops its workers and then itself
    master.wait();
}

std::string nginx_front::url() const {
    return "http://127.0.0.1:" + std::to_string(port) + options.path_prefix + upstream_path;
}

void nginx_front::reconfigure(const front_options& changed) {
    const std::vector<pid_t> old_workers = children(pid_t(id));
    const fs::path error_log = files.root / "logs/error.log";
    const std::size_t logged = text_of(error_log).size();
    options = changed;
    ++generation;
    write_configuration();
    ::kill(pid_t(id), SIGHUP);
    // The new workers answer the new generation; an old worker may still
    // serve a connection it had until it exits, so it must be gone too.
    bool refused = false;
    const bool reloaded = eventually(
        [&] {
            if ((refused = text_of(error_log).find("[emerg]", logged) != std::string::npos))
                return true;
            const std::vector<pid_t> now = children(pid_t(id));
            const bool old_gone =
                std::none_of(old_workers.begin(), old_workers.end(), [&](pid_t worker) {
                    return std::find(now.begin(), now.end(), worker) != now.end();
                });
            return old_gone && serves_generation();
        },
        60);
    if (refused || !reloaded)
        throw std::runtime_error("nginx_front: the reload did not take:\n" +
                                 text_of(error_log).substr(logged));
}

void nginx_front::set_rate(int requests_per_second) {
    front_options changed = options;
    changed.rate = requests_per_second;
    reconfigure(changed);
}

std::vector<front_request> nginx_front::requests() const {
    return parse_access_log(text_of(files.root / "logs/access.log"));
}

std::vector<front_request> nginx_front::wait_for_requests(std::size_t count) const {
    std::vector<front_request> logged;
    if (!eventually([&] { return (logged = requests()).size() >= count; }, 60))
        throw std::runtime_error("nginx_front: " + std::to_string(logged.size()) +
                                 " requests logged, not " + std::to_string(count));
    return logged;
}

// The prefix names this front: a port taken meanwhile by another one answers otherwise.
std::string nginx_front::generation_answer() const {
    return path_text(files.root) + " " + std::to_string(generation);
}

bool nginx_front::serves_generation() const {
    const std::optional<std::string> body =
        get("http://127.0.0.1:" + std::to_string(port) + generation_path);
    return body && *body == generation_answer();
}

void nginx_front::write_configuration() {
    const front_options& o = options;
    const bool limited = o.rate > 0;
    const std::string status = std::to_string(o.reject_status);
    const std::string upstream =
        o.upstream_down ? "127.0.0.1:" + std::to_string(closed_port()) : upstream_address;
    std::ostringstream conf;
    // Relative paths are under the prefix (-p): nothing outside it is written.
    conf << "# Generation " << generation << ", written by nginx_front.\n"
         << "worker_processes 1;\n"
         << "pid nginx.pid;\n"
         << "error_log logs/error.log notice;\n";  // notice: the reload's steps
    // As root nginx would run its worker as nobody, who can't write into the prefix.
    if (geteuid() == 0) conf << "user root;\n";
    conf << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "    client_body_temp_path temp/body;\n"
         << "    proxy_temp_path temp/proxy;\n"
         << "    fastcgi_temp_path temp/fastcgi;\n"
         << "    uwsgi_temp_path temp/uwsgi;\n"
         << "    scgi_temp_path temp/scgi;\n"
         << "    log_format timing '$msec $status $request_time';\n"
         << "    access_log logs/access.log timing;\n"
         << "    upstream service {\n"
         << "        server " << upstream << ";\n"
         << "        keepalive 16;\n"
         << "    }\n";
    if (limited) {
        // One key for every client: the limit stands for the service's own rate.
        conf << "    limit_req_zone $server_port zone=service:1m rate=" << o.rate << "r/s;\n"
             << "    limit_req_status " << status << ";\n"
             << "    limit_req_log_level info;\n";  // below the error log's level: not a line per
                                                    // rejection
    }
    if (o.connections > 0) {
        conf << "    limit_conn_zone $server_port zone=connections:1m;\n"
             << "    limit_conn_status " << status << ";\n"
             << "    limit_conn_log_level info;\n";
    }
    conf << "    server {\n"
         << "        listen 127.0.0.1:" << port << ";\n"
         << "        location = " << upstream_path << " {\n";
    if (limited) {
        // nodelay: a request is answered or turned away at once, as a service's limiter does.
        conf << "            limit_req zone=service";
        if (o.burst > 0) conf << " burst=" << o.burst;  // nginx refuses burst=0, its default
        conf << " nodelay;\n";
        if (o.retry_after >= 0) conf << "            error_page " << status << " = @turned_away;\n";
    }
    if (o.connections > 0) conf << "            limit_conn connections " << o.connections << ";\n";
    conf << "            proxy_pass http://service;\n"
         << "            proxy_http_version 1.1;\n"  // with the Connection header cleared, kept
                                                     // alive to the service
         << "            proxy_set_header Connection \"\";\n"
         << "        }\n";
    if (limited && o.retry_after >= 0) {
        // Only the limit's answers: the service's own go through error_page untouched.
        conf << "        location @turned_away {\n"
             << "            add_header Retry-After " << o.retry_after << " always;\n"
             << "            return " << status << ";\n"
             << "        }\n";
    }
    conf << "        location = " << generation_path << " {\n"
         << "            access_log off;\n"
         << "            return 200 \"" << generation_answer() << "\";\n"
         << "        }\n"
         << "        location / { return 404; }\n"
         << "    }\n"
         << "}\n";
    write_bytes(files.root / "nginx.conf", conf.str());
}

std::vector<front_request> parse_access_log(const std::string& text) {
    std::vector<front_request> found;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const char* next = text.data() + at;
        const char* stop = text.data() + end;
        front_request request;
        auto [after_time, time_error] = std::from_chars(next, stop, request.time);
        if (time_error != std::errc() || after_time == stop) continue;
        auto [after_status, status_error] = std::from_chars(after_time + 1, stop, request.status);
        if (status_error != std::errc() || after_status == stop) continue;
        auto [after_seconds, seconds_error] =
            std::from_chars(after_status + 1, stop, request.seconds);
        if (seconds_error != std::errc()) continue;
        found.push_back(request);
    }
    return found;
}
