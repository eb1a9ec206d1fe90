// The text-file decoding and line splitting, against a plain reference: decode
// every code point by the UTF-8 rules, end a line at each line end.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "files/text_file.h"

namespace {

// The code points of well-formed UTF-8, or none.
std::optional<std::vector<char32_t>> decode(const std::string& bytes) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = bytes[i];
        int length = b < 0x80                 ? 1
                     : b >= 0xC2 && b <= 0xDF ? 2
                     : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xF0 && b <= 0xF4 ? 4
                                              : 0;
        if (length == 0 || i + length > bytes.size()) return std::nullopt;
        char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        points.push_back(c);
        i += length;
    }
    return points;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)),
            out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)),
            out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
}

std::vector<std::string> reference_lines(const std::vector<char32_t>& points) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        const bool ends = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C ||
                          c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!ends) {
            append(line, c);
            open = true;
            continue;
        }
        if (c == '\r' && i + 1 < points.size() && points[i + 1] == '\n') ++i;
        lines.push_back(line);
        line.clear();
        open = false;
    }
    if (open) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<char32_t>> points = decode(bytes);
    try {
        const line_list lines = split_lines(bytes, "fuzz");
        if (!points) std::abort();  // accepted what is not UTF-8
        const std::vector<std::string> expected = reference_lines(*points);
        if (lines.size() != expected.size()) std::abort();
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (lines[i] != expected[i]) std::abort();
    } catch (const failure&) {
        if (points) std::abort();  // refused good UTF-8
    }
    return 0;
}
