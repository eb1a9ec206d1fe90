// The console's system calls on POSIX: the terminal, pipe or file of the
// output, and the terminal of the input.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/console_os.h"

namespace {

// The terminal or pipe of the output opened once more, without waiting: a
// write that finds no room (nobody reads, the terminal is stopped) takes what
// fits and returns. Opened anew so that the programs sharing the output keep
// theirs as it was. -1 for files, which never wait, and where it can't be had.
int output_without_waiting() {
    static const int twin = [] {
        struct stat status;
        const bool pipe = fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
        if (!pipe && !isatty(STDOUT_FILENO)) return -1;
        return open(("/proc/self/fd/" + std::to_string(STDOUT_FILENO)).c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }();
    return twin;
}

}  // namespace

bool output_is_console() { return isatty(STDOUT_FILENO) != 0; }

void write_out(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nobody reads it any more; the run goes on
        text.remove_prefix(std::size_t(written));
    }
}

std::size_t write_without_waiting(std::string_view text) {
    const int output = output_without_waiting();
    if (output < 0) {
        write_out(text);
        return text.size();
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(output, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // no room now
        if (written <= 0) return text.size();  // nobody reads it any more; the run goes on
        done += std::size_t(written);
    }
    return done;
}

bool read_line(std::string& line) { return bool(std::getline(std::cin, line)) || !line.empty(); }

std::string show_title(std::string_view text) {
    if (!console_output()) return {};
    return "\x1b]0;" + std::string(text) + "\x07";
}

void set_up_console() {
    signal(SIGPIPE, SIG_IGN);  // a closed output must not end the run: write() then fails
}

void restore_console() {}

void discard_typed_input() {
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

bool input_is_interactive() { return isatty(STDIN_FILENO) != 0; }
