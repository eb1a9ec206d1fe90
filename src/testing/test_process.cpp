/*
 * Runs real programs as child processes with their streams bound to files, and reads those files
 * back to see what happened. run_tool writes the input, starts the program, waits for its end and
 * only then reads the output. sample_service keeps a server for its own lifetime, learns the port
 * from what the server prints and rereads the log for each question about requests. A bare process
 * has no destructor, so whoever starts one must wait for it.
 */
#include "testing/test_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

temp_folder::temp_folder() {
    std::random_device random;
    root = fs::temp_directory_path() /
           ("article_batch_test_" + std::to_string(getpid()) + "_" + std::to_string(random()));
    work = root / "工作目录";
    fs::create_directories(work);
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    // An empty file inserts nothing and sets failbit on text, but str() still gives the empty
    // string.
    text << in.rdbuf();
    return text.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

int process::wait() {
    int status = 0;
    // A signal handler can interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    // Once reaped, the number may go to another process; forgetting it turns a later kill() into a
    // no-op.
    pid = -1;
    // A normal exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void process::kill(int signal) {
    // The guard matters: ::kill with -1 would signal every process the caller is allowed to.
    if (pid > 0) ::kill(pid, signal);
}

process start_process(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& in,
                      const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so descriptor 1 is already the output file when 2
    // becomes a copy of it; both then share one file offset and don't overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The folder changes after the opens, so relative `in` and `out` paths are resolved against
    // the caller's folder.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The pointers borrow from argv, which must stay unchanged until the spawn; the null ends the
    // list.
    args.push_back(nullptr);
    process started;
    int error = posix_spawn(&started.pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return started;
}

run_result run_tool(const temp_folder& folder, std::string_view input) {
    // Both stream files lie in root, beside work, so they don't show up in a listing of work.
    write_bytes(folder.root / "stdin", input);
    process tool = start_process({ARTICLE_BATCH_BINARY}, folder.work, folder.root / "stdin",
                                 folder.root / "stdout");
    int status = tool.wait();
    return {status, read_bytes(folder.root / "stdout")};
}

sample_service::sample_service(const std::vector<std::string>& switches) {
    log = files.root / "requests.log";
    std::vector<std::string> argv = {SAMPLE_SERVICE_BINARY, "--log", log.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    server = start_process(argv, files.root, "/dev/null", files.root / "service.out");
    bool listening = eventually([&] {
        std::string out = read_bytes(files.root / "service.out");
        // The line counts only once its newline is there, or a half-written "port 80" could be
        // taken for "port 8080"; stoi then stops at that newline.
        if (out.rfind("port ", 0) != 0 || out.find('\n') == std::string::npos) return false;
        port = std::stoi(out.substr(5));
        return true;
    });
    if (!listening) {
        // The destructor doesn't run for an object whose constructor throws, so the server is
        // stopped and reaped here.
        server.kill(SIGKILL);
        server.wait();
        throw std::runtime_error("the sample service did not start");
    }
}

sample_service::~sample_service() {
    // This body runs before the members are destroyed, so the server is gone before `files`
    // removes the folder it writes to.
    server.kill(SIGKILL);
    server.wait();
}

std::string sample_service::url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/article";
}

// The log's lines: the remote port, a tab, the raw form body.
static std::vector<std::string> log_lines(const fs::path& log) {
    std::vector<std::string> lines;
    std::error_code missing;
    // A log that doesn't exist yet means no requests, where read_bytes would throw.
    if (!fs::exists(log, missing)) return lines;
    std::istringstream text(read_bytes(log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> sample_service::requests() const {
    std::vector<std::string> bodies;
    // "51234\ta=b" gives "a=b"; with no tab, npos + 1 wraps to 0 and the whole line is kept.
    for (const std::string& line : log_lines(log)) bodies.push_back(line.substr(line.find('\t') + 1));
    return bodies;
}

std::vector<int> sample_service::request_ports() const {
    std::vector<int> ports;
    // stoi stops at the tab, so "51234\ta=b" gives 51234.
    for (const std::string& line : log_lines(log)) ports.push_back(std::stoi(line));
    return ports;
}

int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, which has the system pick a free one; getsockname then
    // reads back which it was.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    close(s);
    return ntohs(address.sin_port);
}

bool eventually(const std::function<bool()>& condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}
