// The tool as a process in a temporary working folder, for the end-to-end
// tests. They run on Linux and drive the Linux build, or, when the environment
// names ARTICLE_BATCH_EXE, that Windows build under Wine; what the tool writes
// is then checked for CR LF line ends and Windows paths.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_folder.h"

/// A started program; kill it or wait for it.
struct process {
    pid_t pid = -1;
    /// The exit status, or 128 + signal; `peak_kib`, when given, gets the peak memory.
    int wait(long* peak_kib = nullptr);
    void kill(int signal);
};

/// Starts argv[0] in folder cwd with standard input from `in` and output to `out`.
process start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::filesystem::path& in, const std::filesystem::path& out);

/// A server that tests start on a port of 127.0.0.1 it is told in its configuration
/// (nginx, a proxy): start(port) writes that and starts it, serves() tells once it
/// answers, said() what it wrote. A port another program took meanwhile ("in use" in
/// what it said) is given up for another from choose_port(); any other end fails,
/// naming `what`, with what it said. Returns it running, its port in `port`.
process start_on_a_free_port(const std::string& what, int& port,
                             const std::function<int()>& choose_port,
                             const std::function<process(int port)>& start,
                             const std::function<bool()>& serves,
                             const std::function<std::string()>& said);

/// A file's bytes, or nothing while it doesn't exist.
std::string text_of(const std::filesystem::path& path);

/// Starts the tool in the folder's working folder.
process start_tool(const temp_folder& folder, const std::filesystem::path& in,
                   const std::filesystem::path& out);

struct run_result {
    int status;
    std::string output;  // with LF line ends, whatever the tool wrote
    long peak_kib = 0;   // the most memory it held
};

/// Runs the tool in the folder's working folder with `input` as its whole
/// standard input (closed after it) and returns its status and console output.
run_result run_tool(const temp_folder& folder, std::string_view input);

/// The Linux build started on a terminal of its own (a pseudo-terminal) in the
/// folder's working folder, as an operator sees it.
struct terminal_run {
    explicit terminal_run(const temp_folder& folder);
    terminal_run(const terminal_run&) = delete;
    terminal_run& operator=(const terminal_run&) = delete;

    process tool;
    int terminal = -1;  // the operator's side
    std::string seen;   // everything the tool wrote so far

    /// Reads what the tool writes until `text` has been seen; whether it was within the time.
    bool wait_for(std::string_view text, double seconds = 20);
    /// Types keys, as on a keyboard.
    void type(std::string_view keys);
    /// Whether the tool is still running.
    bool running();
    /// Waits until the tool is held reading its terminal, as a prompt is, or
    /// has ended; whether it reads.
    bool waits_for_input(double seconds = 20);
    ~terminal_run();
};

/// Whether the tool under test is the Windows build.
bool tool_is_windows();

/// A path as the tool shows it: a Windows path under Wine.
std::string shown_path(const std::filesystem::path& path);

/// Text the tool wrote, with its line ends back to LF; a test failure is added
/// when they are not the tool's native ones (CR LF for the Windows build).
std::string from_tool(const std::string& text);

/// Text with LF as the tool's native line end, as the tool would write it.
std::string to_tool(const std::string& text);

/// A whole file the tool wrote, as from_tool gives it.
std::string read_text(const std::filesystem::path& path);
