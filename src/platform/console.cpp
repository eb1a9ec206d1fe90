// What the console does alike on every platform: lines gathered and written
// whole, the run's hand-off of the writing to one thread, and outside text made
// safe to show. The system calls are in console_posix.cpp and console_windows.cpp.
#include "platform/console.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/console_os.h"
#include "unicode/character_table.h"
#include "unicode/utf8.h"

namespace {

// Lines are added under console_lock and written under writing_lock (taken
// first), so that a writer held up by the console holds up nobody who adds one.
std::mutex console_lock;
std::mutex writing_lock;
std::string gathered;   // lines not yet written
bool dropping = false;  // lines are left out: the console held up its writer too long
bool handing_off = false;
std::chrono::steady_clock::time_point gathered_since;
constexpr auto gather_limit = std::chrono::milliseconds(200);
constexpr std::size_t handoff_limit = std::size_t(16) << 20;

// Under console_lock: the gathered lines, taken out for writing.
std::string take_gathered() { return std::exchange(gathered, {}); }

// Under writing_lock. While handing off, only what the output takes now: the
// rest stays first in line for the next time.
void write_gathered() {
    std::string text;
    bool waiting_is_no_matter;
    {
        std::lock_guard<std::mutex> hold(console_lock);
        text = take_gathered();
        waiting_is_no_matter = !handing_off;
    }
    if (text.empty()) return;
    if (waiting_is_no_matter) {
        write_out(text);
        return;
    }
    const std::size_t written = write_without_waiting(text);
    if (written == text.size()) return;
    std::lock_guard<std::mutex> hold(console_lock);
    gathered.insert(0, text, written);
}

}  // namespace

bool console_output() {
    static const bool console = output_is_console();
    return console;
}

void flush_console_if_free() {
    if (!writing_lock.try_lock()) return;
    write_gathered();
    writing_lock.unlock();
}

console_handoff::console_handoff() {
    std::lock_guard<std::mutex> hold(console_lock);
    handing_off = true;
}

console_handoff::~console_handoff() {
    {
        std::lock_guard<std::mutex> hold(console_lock);
        handing_off = false;
    }
    flush_console();
}

void print_line(std::initializer_list<std::string_view> parts) { print_lines({parts}); }

void print_lines(std::initializer_list<std::initializer_list<std::string_view>> lines) {
    std::string line;
    for (const auto& parts : lines) {
        bool first = true;
        for (std::string_view part : parts) {
            if (!first) line += ' ';
            line += part;
            first = false;
        }
        line += '\n';
    }
    {
        std::lock_guard<std::mutex> hold(console_lock);
        if (handing_off) {
            if (gathered.size() + line.size() <= handoff_limit) {
                gathered += line;
                dropping = false;
            } else if (!dropping) {
                gathered +=
                    "（输出暂停期间的行太多，此处略去了一些）\n";  // once, where they are missing
                dropping = true;
            }
            return;
        }
    }
    std::lock_guard<std::mutex> write(writing_lock);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(console_lock);
        const auto now = std::chrono::steady_clock::now();
        if (gathered.empty()) gathered_since = now;
        gathered += line;
        if (!console_output() && now - gathered_since < gather_limit &&
            gathered.size() < (std::size_t(1) << 16))
            return;
        text = take_gathered();
    }
    write_out(text);
}

std::string visible(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = next_code_point(text, at);
        if (c != invalid_code_point && !(character_flags(c) & (control | bidi_control))) {
            shown.append(text.substr(start, at - start));
            continue;
        }
        char escape[8];
        const unsigned value =
            c == invalid_code_point ? static_cast<unsigned char>(text[start]) : unsigned(c);
        std::snprintf(escape, sizeof escape, value < 0x100 ? "\\x%02x" : "\\u%04x", value);
        shown += escape;
    }
    return shown;
}

void flush_console() {
    std::lock_guard<std::mutex> write(writing_lock);
    write_gathered();
}

std::string prompt(std::string_view text) {
    {
        std::lock_guard<std::mutex> write(writing_lock);
        write_gathered();
        write_out(text);
    }
    std::string line;
    if (!read_line(line)) return {};
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void set_title(std::string_view text) {
    std::lock_guard<std::mutex> write(writing_lock);
    const std::string sequence = show_title(text);
    if (sequence.empty()) return;
    {
        // In line with the text, so that it waits with it for a terminal that takes nothing.
        std::lock_guard<std::mutex> hold(console_lock);
        if (handing_off) {
            if (gathered.size() + sequence.size() <= handoff_limit) gathered += sequence;
            return;
        }
    }
    write_out(sequence);
}
