// Article files: a returned title cleaned into a file name, and the article written there.
#pragma once
#include <string>
#include <string_view>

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

/// Writes the content, unchanged, to the article path, replacing an older file
/// there only once the whole text is written. One writer at a time (work_lock).
void write_article(const std::string& path, std::string_view content);
