// The tool as a process in a temporary working folder, for the end-to-end
// tests. They run on Linux and drive the Linux build, or, when the environment
// names ARTICLE_BATCH_EXE, that Windows build under Wine; what the tool writes
// is then checked for CR LF line ends and Windows paths.
#pragma once
#include <sys/types.h>

#include <filesystem>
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

/// Starts the tool in the folder's working folder.
process start_tool(const temp_folder& folder, const std::filesystem::path& in, const std::filesystem::path& out);

struct run_result {
    int status;
    std::string output;  // with LF line ends, whatever the tool wrote
    long peak_kib = 0;   // the most memory it held
};

/// Runs the tool in the folder's working folder with `input` as its whole
/// standard input (closed after it) and returns its status and console output.
run_result run_tool(const temp_folder& folder, std::string_view input);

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
