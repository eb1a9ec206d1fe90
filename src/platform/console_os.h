// Between the console's shared part (console.cpp) and its system calls
// (console_posix.cpp, console_windows.cpp); nothing else includes it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The system's side.

/// Whether the output is a console or terminal, where each line shows at once.
bool output_is_console();

/// Writes text to the output as it shows there: UTF-16 to a Windows console,
/// else the bytes (on Windows with CR LF line ends). A closed output is no
/// matter: the run goes on.
void write_out(std::string_view text);

/// Writes what the output takes without waiting; returns how much of the text that was.
std::size_t write_without_waiting(std::string_view text);

/// Reads one line of input, its line end possibly with it; false when input has ended.
bool read_line(std::string& line);

/// Shows text as the title where the system keeps one beside the output (a
/// Windows console window) and returns nothing; else returns what shows it
/// when written in line with the output (a terminal's title sequence), or
/// nothing when the output has no title.
std::string show_title(std::string_view text);

// The shared side.

/// output_is_console, asked once.
bool console_output();

/// Writes the gathered lines unless a write is under way, which the console
/// may be holding up.
void flush_console_if_free();
