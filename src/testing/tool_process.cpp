/*
 * Drives the tool from outside, either through files or on a pseudo-terminal, and hides whether
 * the Linux or the Windows build is under test. run_tool feeds a file, waits and returns output
 * already converted to LF by read_text, while shown_path and to_tool turn expected values into the
 * tool's form. terminal_run always starts the Linux build and gathers its output in `seen` only
 * while wait_for is polling. start_on_a_free_port serves other servers and hands over a running
 * process that the caller must end and reap.
 */
#include "testing/tool_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

// Null selects the Linux build. The environment is asked anew on each call, so it must not change
// during a test, or start and conversions would disagree.
const char* windows_exe() { return std::getenv("ARTICLE_BATCH_EXE"); }

}  // namespace

int process::wait(long* peak_kib) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    // Linux gives ru_maxrss in KiB, so no conversion is needed.
    if (peak_kib) *peak_kib = usage.ru_maxrss;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void process::kill(int signal) {
    if (pid > 0) ::kill(pid, signal);
}

process start_process(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& in,
                      const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Placed after the opens, so relative `in` and `out` still refer to the caller's folder.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    process started;
    // posix_spawnp looks up a name without a slash in PATH, as "wine" needs; a name with a slash
    // is used as a path.
    int error =
        posix_spawnp(&started.pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return started;
}

namespace {

// Whether the process ended; reaps it when it did.
bool has_exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

process start_on_a_free_port(const std::string& what, int& port,
                             const std::function<int()>& choose_port,
                             const std::function<process(int port)>& start,
                             const std::function<bool()>& serves,
                             const std::function<std::string()>& said) {
    // The port is free when chosen but may be taken before the server binds it: then another.
    for (int tries = 0; tries < 5; ++tries) {
        port = choose_port();
        process server = start(port);
        bool ended = false;
        // A server that has ended stops the polling early without asking serves(); `ended` then
        // tells that apart from one that answers.
        if (eventually([&] { return (ended = has_exited(server.pid)) || serves(); }, 60) && !ended)
            return server;
        // Only a server that timed out is still there to be stopped; one that ended was already
        // reaped by has_exited.
        if (!ended) {
            server.kill(SIGKILL);
            server.wait();
        }
        // Read only after the server's end, when its message is complete; without "in use" in it
        // another port wouldn't help.
        const std::string text = said();
        if (text.find("in use") == std::string::npos)
            throw std::runtime_error(what + " did not start:\n" + text);
    }
    throw std::runtime_error(what + ": no free port");
}

std::string text_of(const fs::path& path) {
    std::error_code missing;
    return fs::exists(path, missing) ? read_bytes(path) : std::string();
}

process start_tool(const temp_folder& folder, const fs::path& in, const fs::path& out) {
    // wine execs the program in its own process, so a signal to it reaches the tool.
    if (const char* exe = windows_exe()) return start_process({"wine", exe}, folder.work, in, out);
    return start_process({ARTICLE_BATCH_BINARY}, folder.work, in, out);
}

run_result run_tool(const temp_folder& folder, std::string_view input) {
    write_bytes(folder.root / "stdin", input);
    process tool = start_tool(folder, folder.root / "stdin", folder.root / "stdout");
    long peak_kib = 0;
    // The output file is complete only after this wait, so it must come before read_text.
    int status = tool.wait(&peak_kib);
    return {status, read_text(folder.root / "stdout"), peak_kib};
}

terminal_run::terminal_run(const temp_folder& folder) {
    // Made before the fork, so the child needs no allocation of its own.
    const std::string work = folder.work.string();
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // The child leaves by _exit so that it doesn't run the test program's exit handlers or
        // flush its copied buffers; 126 means the folder could not be entered, 127 that the
        // program could not be run.
        if (chdir(work.c_str()) != 0) _exit(126);
        execl(ARTICLE_BATCH_BINARY, ARTICLE_BATCH_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    tool.pid = pid;
    // Non-blocking reads let wait_for drain what is there and return to its deadline when the tool
    // is silent.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
}

bool terminal_run::wait_for(std::string_view text, double seconds) {
    return eventually(
        [&] {
            char buffer[4096];
            for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
                seen.append(buffer, std::size_t(got));
            // Searching all of `seen` finds text split between two reads, but also text from
            // before this call, which matches at once.
            return seen.find(text) != std::string::npos;
        },
        seconds);
}

void terminal_run::type(std::string_view keys) {
    if (write(terminal, keys.data(), keys.size()) != ssize_t(keys.size()))
        throw std::runtime_error("cannot type");
}

bool terminal_run::running() {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so wait() can still collect its status; si_pid stays
    // 0 while the child runs.
    return tool.pid > 0 && waitid(P_PID, id_t(tool.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool terminal_run::waits_for_input(double seconds) {
    // Each thread's system call as the kernel tells it: its number, then its
    // arguments, the first of read's the descriptor; "running" for a thread at work.
    const auto reading = [&] {
        std::error_code error;
        for (fs::directory_iterator thread("/proc/" + std::to_string(tool.pid) + "/task", error),
             end;
             !error && thread != end; thread.increment(error)) {
            std::ifstream call(thread->path() / "syscall");
            long number = -1;
            std::string descriptor;
            // Reading the word "running" into a number fails and skips that thread. "0x0" is
            // descriptor 0, so reads from other files don't count.
            if (call >> number >> descriptor && number == SYS_read && descriptor == "0x0")
                return true;
        }
        return false;
    };
    eventually([&] { return !running() || reading(); }, seconds);
    // The polling also stops on the tool's end or the deadline, so the state is asked again for
    // the answer.
    return running() && reading();
}

terminal_run::~terminal_run() {
    if (running()) tool.kill(SIGKILL);
    // An ended tool must be reaped too, unless a test has already waited and so set the pid to -1.
    if (tool.pid > 0) tool.wait();
    if (terminal >= 0) close(terminal);
}

bool tool_is_windows() { return windows_exe() != nullptr; }

std::string shown_path(const fs::path& path) {
    std::string text = path_text(fs::absolute(path));
    if (!tool_is_windows()) return text;
    // "/tmp/a" becomes "\tmp\a" here and "Z:\tmp\a" on return.
    for (char& c : text)
        if (c == '/') c = '\\';
    return "Z:" + text;  // Wine's drive for the whole Linux tree
}

std::string from_tool(const std::string& text) {
    if (!tool_is_windows()) return text;
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR right before an LF is dropped: "a\r\nb" gives "a\nb", while a lone CR is kept
        // and so shows up in comparisons.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // The failure is recorded without stopping the test, and the LF is still kept.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a bare LF where the Windows build writes CR LF: " << text;
        lf += text[i];
    }
    return lf;
}

std::string to_tool(const std::string& text) {
    if (!tool_is_windows()) return text;
    std::string native;
    for (char c : text) native += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return native;
}

std::string read_text(const fs::path& path) { return from_tool(read_bytes(path)); }
