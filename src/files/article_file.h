// Article files: a returned title cleaned into a file name, and the article written there.
#pragma once
#include <cstdint>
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

/// "输出文章/" + format_filename(title) + "." + suffix, that name made safe
/// with windows_file_name on Windows.
std::string article_path(std::string_view title, std::string_view suffix);

/// Writes an article's content, unchanged, to a temporary of its own in the
/// output folder (`number`: the article's, unique in the run), on stable
/// storage first when `sync`, and returns the temporary. Fails, of_disk, if it
/// can't: its name is the run's own, so nothing of the keyword's stops it.
std::string write_article_temporary(const disk_io& disk, std::uint64_t number, std::string_view content, bool sync);

/// Gives a written article its path, replacing an older file there only now
/// that the whole text is written; with `through` on stable storage when it
/// returns. Removes the temporary if it can't.
void place_article(const disk_io& disk, const std::string& temporary, const std::string& path, bool through);
