/*
 * Moves text between files and memory, with LF as the only line end inside the program. Reading
 * takes the raw bytes, then split_lines checks the UTF-8 and turns them into one joined buffer
 * with offsets; writing turns each LF into the native line end. Replacing a file goes through the
 * caller's disk_io instead: a temporary is written and synced first, then renamed over the target
 * under a guard.
 */
#include "files/text_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "failure.h"
#include "platform/file_system.h"
#include "unicode/utf8.h"

void write_text(const std::string& path, std::string_view text, const write_options& options) {
    output_file out(path, options.how);
    out.take_mode_of(options.mode_of);
    if (native_line_end == "\n") {
        out.write(text);  // nothing to change: no copy
    } else {
        std::string chunk;
        // Text after the last LF gets no line end, and text ending in LF gets no extra one: for
        // "a\n" end is 1, start becomes 2 and the loop stops. Full chunks go out at 64 KiB, so a
        // large text isn't copied whole.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            chunk.append(text.substr(start, end - start));
            if (end < text.size()) chunk.append(native_line_end);
            start = end + 1;
            if (chunk.size() >= (1u << 16)) out.write(chunk), chunk.clear();
        }
        out.write(chunk);
    }
    if (options.sync) out.sync();
    out.close();
}

std::string_view line_list::operator[](std::size_t i) const {
    // Line i starts one past the LF that ends line i - 1.
    std::size_t start = i == 0 ? 0 : ends[i - 1] + 1;
    return std::string_view(joined).substr(start, ends[i] - start);
}

std::string_view line_list::first(std::size_t n) const {
    return n == 0 ? std::string_view() : std::string_view(joined).substr(0, ends[n - 1]);
}

std::size_t line_list::native_size(std::size_t n) const {
    if (n == 0) return 0;
    // ends[n - 1] already counts one byte for each of the n - 1 LFs between the lines, so only the
    // extra bytes are added. For "ab\ncd" with CR LF that is 5 + 1 = 6.
    return ends[n - 1] + (n - 1) * (native_line_end.size() - 1);
}

line_list split_lines(std::string text, std::string_view name) {
    line_list lines;
    // Line ends are never longer than one LF, so the text is joined in place.
    const std::size_t length = text.size();
    // out never passes in, so no byte is overwritten before it is read. "a\r\nb\n" becomes "a\nb"
    // with ends 1 and 3.
    std::size_t in = 0, out = 0;
    bool ended_by_line_end = false;
    while (in < length) {
        const unsigned char byte = static_cast<unsigned char>(text[in]);
        std::size_t next = in + 1;
        bool line_end = false;
        if (byte < 0x80) {
            line_end = byte == '\n' || byte == '\v' || byte == '\f' || byte == 0x1C ||
                       byte == 0x1D || byte == 0x1E || byte == '\r';
            if (byte == '\r' && next < length && text[next] == '\n') ++next;
        } else {
            next = in;
            const char32_t c = next_code_point(text, next);
            if (c == invalid_code_point)
                throw failure(std::string(name) + " 不是有效的UTF-8文本（第" +
                              std::to_string(in + 1) + "字节）");
            line_end = c == 0x85 || c == 0x2028 || c == 0x2029;
        }
        if (line_end) {
            lines.ends.push_back(out);
            text[out++] = '\n';
        } else {
            for (std::size_t k = in; k < next; ++k) text[out++] = text[k];
        }
        ended_by_line_end = line_end;
        in = next;
    }
    // A final line end closes the last line and opens no empty one, so its LF is dropped; "\n"
    // alone is one empty line, and empty text has no lines.
    if (ended_by_line_end)
        --out;
    else if (length > 0)
        lines.ends.push_back(out);
    text.resize(out);
    text.shrink_to_fit();
    lines.joined = std::move(text);
    lines.count = lines.ends.size();
    return lines;
}

std::string read_file_bytes(const std::string& path) {
    std::error_code kind_error;
    if (std::filesystem::is_directory(to_path(path), kind_error))
        throw failure("无法读取 " + path + "：这是一个文件夹");
    std::ifstream in(to_path(path), std::ios::binary);
    if (!in) throw failure("无法打开 " + path + "：" + last_error_text());
    std::string text;
    std::error_code size_error;
    auto size = std::filesystem::file_size(to_path(path), size_error);
    // Only a hint: the loop below reads to the end whatever the size said, and its gcount test
    // keeps the last, partly filled buffer.
    if (!size_error) text.reserve(size);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, in.gcount());
    if (in.bad()) throw failure("无法读取 " + path + "：" + last_error_text());
    return text;
}

line_list read_file(const std::string& path) { return split_lines(read_file_bytes(path), path); }

void write2file(const std::string& path, std::string_view text) { write_text(path, text, {}); }

void append2file(const std::string& path, std::string_view text) {
    write_text(path, text, {output_file::at_end, false, {}});
}

namespace {

// The file a name stands for: a link is followed to the file it names, so
// that replacing the text keeps the link.
std::filesystem::path linked_file(const std::filesystem::path& name) {
    std::filesystem::path file = name;
    std::error_code error;
    // The limit ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(file, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error) break;
        // A relative target counts from the link's own folder: "a/list" pointing to "../b/list"
        // gives "a/../b/list".
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

}  // namespace

void write_temporary(const disk_io& disk, const std::string& temporary, std::string_view text,
                     bool sync, const std::filesystem::path& like) {
    try {
        disk.write(temporary, text, {output_file::emptied, sync, like});
    } catch (const failure&) {
        disk.remove(temporary);
        throw;
    }
}

guarded_step replace_file_if_unchanged(const disk_io& disk, const std::string& path,
                                       std::string_view text,
                                       const std::optional<file_identity>& expected, guard how) {
    const std::filesystem::path file = linked_file(to_path(path));
    // Named after the link's target, so the temporary lies in the folder the rename works in.
    const std::string temporary = path_text(file) + ".tmp";
    // The new text is on the disk before it takes the old one's place.
    write_temporary(disk, temporary, text, true, file);
    try {
        guarded_step step = disk.rename_if_unchanged(temporary, file, expected, how);
        // On any outcome but done the temporary still exists, since the rename wasn't made.
        if (step.outcome != guarded_step::done) disk.remove(temporary);
        return step;
    } catch (const failure&) {
        disk.remove(temporary);
        throw;
    }
}
