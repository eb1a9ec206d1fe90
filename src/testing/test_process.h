// Test helpers: a fresh temporary working folder, the real programs started as
// processes in it, and the sample article service on 127.0.0.1.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// A fresh folder holding `work`, the working folder, entered by nothing and
/// removed at the end. Files beside `work` (inputs, outputs) never count as the tool's.
struct temp_folder {
    std::filesystem::path root;
    std::filesystem::path work;
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
/// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

/// A started program; kill it or wait for it.
struct process {
    pid_t pid = -1;
    int wait();  // exit status, or 128 + signal
    void kill(int signal);
};

/// Starts argv[0] in folder cwd with standard input from `in` and output to `out`.
process start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::filesystem::path& in, const std::filesystem::path& out);

struct run_result {
    int status;
    std::string output;
};

/// Runs article_batch in the folder's working folder with `input` as its whole
/// standard input (closed after it) and returns its status and console output.
run_result run_tool(const temp_folder& folder, std::string_view input);

/// The sample article service on a free port of 127.0.0.1, stopped at the end.
struct sample_service {
    explicit sample_service(const std::vector<std::string>& switches = {});
    ~sample_service();
    sample_service(const sample_service&) = delete;
    sample_service& operator=(const sample_service&) = delete;

    std::string url(std::string_view scheme = "http") const;
    /// The raw form bodies received so far, in order (with --log).
    std::vector<std::string> requests() const;
    /// The remote port of each request so far, in order (with --log).
    std::vector<int> request_ports() const;

    temp_folder files;  // its output and log
    process server;
    int port = 0;
    std::filesystem::path log;
};

/// A port of 127.0.0.1 that nothing listens on (one just given up by the system).
int closed_port();

/// Waits up to `seconds` until condition() holds; returns whether it did.
bool eventually(const std::function<bool()>& condition, double seconds = 10);
