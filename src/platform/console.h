// The only code that touches the terminal. Text in and out is UTF-8.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

/// Prepares the console for UTF-8 text (a no-op where it already is).
void set_up_console();

/// Gives the console back as set_up_console found it (its code pages on Windows,
/// which a reused window would otherwise keep).
void restore_console();

/// Writes the parts joined by one space, then a line end, as one whole line.
/// On a console or terminal it shows at once; into a file or a pipe lines are
/// gathered and written whole by flush_console, at the latest 0.2 s later.
/// While a console_handoff lives, lines are only gathered.
void print_line(std::initializer_list<std::string_view> parts);

/// While one lives (the run), lines from every thread are only gathered, and
/// the thread that calls flush_console writes what the console takes without
/// waiting: a console that would hold up its writer (a selection in a Windows
/// console window, a terminal or pipe nobody reads) holds up nobody, and the
/// lines wait. Beyond 16 MiB waiting, lines are left out, and that is said. At its end
/// all are written.
struct console_handoff {
    console_handoff();
    ~console_handoff();
    console_handoff(const console_handoff&) = delete;
    console_handoff& operator=(const console_handoff&) = delete;
};

/// Writes several lines, each made as print_line makes one, together: no other
/// line comes between them.
void print_lines(std::initializer_list<std::initializer_list<std::string_view>> lines);

/// Text from outside the program (keywords, titles, error texts) as it may be
/// shown: control characters, DEL and the bidi controls written as escapes
/// (\x1b, \u202e), so that it can neither steer the terminal nor hide its end.
std::string visible(std::string_view text);

/// Writes the gathered lines now, without holding up those who add lines meanwhile.
void flush_console();

/// Writes text without a line end, then reads one line of input and returns it
/// without its line end. When input has ended, the answer is empty.
std::string prompt(std::string_view text);

/// Shows text in the console window's title (a terminal's title on POSIX), and
/// nowhere when output goes to a file or a pipe.
void set_title(std::string_view text);

/// Drops what was typed on a console or terminal before now, so that only an
/// answer given after the next prompt counts.
void discard_typed_input();

/// Whether input comes from a console or terminal, where somebody can answer.
bool input_is_interactive();
