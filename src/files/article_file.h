// Article files: a returned title cleaned into a file name, and the article written there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/disk.h"

/// The title as a file name: characters no name may hold, white space of any
/// kind, control characters and bidi controls each become one ASCII space;
/// nothing else changes.
std::string format_filename(std::string_view title);

/// A file name that Windows keeps as it is. Windows opens a device in place of a
/// file whose name before the first dot (trailing spaces aside) is CON, PRN, AUX,
/// NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 or COM/LPT with ¹ ² ³, in any case; such a
/// name, also after leading '_', gets one '_' more in front. Windows drops dots and
/// spaces at the end of a name; a name ending in a dot or space, also before
/// trailing '_', gets one '_' more at the end. Two names never become one.
std::string windows_file_name(std::string name);

/// Whose rules a file name follows: how its length is counted, and whether
/// windows_file_name applies.
enum class name_rules { posix, windows };
inline constexpr name_rules native_name_rules =
    windows_file_names ? name_rules::windows : name_rules::posix;

/// The longest name, suffix and dot included: 255 bytes of UTF-8 under POSIX
/// rules, 255 UTF-16 units under Windows' (NTFS).
inline constexpr std::size_t longest_name = 255;

/// 64-bit FNV-1a of the bytes: the same in every run and on every platform.
std::uint64_t name_hash(std::string_view bytes);

/// An article's file name: format_filename(title), `numbering` (" (2)" and the
/// like, or nothing), "." and suffix, made safe with windows_file_name under
/// Windows' rules. A name longer than longest_name keeps as much of the cleaned
/// title as fits, cut between characters, followed by "~" and 8 hex digits of
/// name_hash(title), so that two long titles never share a name; a name that
/// fits is left as it is. Fails when not even the hash and the suffix fit.
std::string article_name(std::string_view title, std::string_view suffix,
                         std::string_view numbering, name_rules rules);

/// "输出文章/" + article_name(title, suffix, "", native_name_rules).
std::string article_path(std::string_view title, std::string_view suffix);

/// Why `suffix` can't end article names under `rules`, as the line that says
/// so: a character no name may hold (POSIX: "/" and control characters;
/// Windows also the other eight that format_filename replaces), a dot or space
/// at the end on Windows, or a length that leaves no room for a long title's
/// hash. None when it can.
std::optional<std::string> suffix_refusal(std::string_view suffix, name_rules rules);

/// Writes an article's content, unchanged, to a temporary of its own in the
/// output folder (`number`: the article's, unique in the run), on stable
/// storage first when `sync`, and returns the temporary. Fails, fault::disk, if
/// it can't: its name is the run's own, so nothing of the keyword's stops it.
std::string write_article_temporary(const disk_io& disk, std::uint64_t number,
                                    std::string_view content, bool sync);

/// Gives a written article its path, replacing an older file there only now
/// that the whole text is written; with `through` on stable storage when it
/// returns. Removes the temporary if it can't.
void place_article(const disk_io& disk, const std::string& temporary, const std::string& path,
                   bool through);
