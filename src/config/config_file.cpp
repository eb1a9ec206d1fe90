#include "config/config_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "failure.h"
#include "files/disk.h"
#include "files/text_file.h"
#include "platform/charset.h"
#include "unicode/character_table.h"
#include "unicode/utf8.h"

void ConfigMap::set(std::string key, ConfigValue value) {
    const auto [place, added] = places_.try_emplace(key, entries_.size());
    if (added)
        entries_.emplace_back(std::move(key), std::move(value));
    else
        entries_[place->second].second = std::move(value);
}

const ConfigValue* ConfigMap::find(std::string_view key) const {
    const auto place = places_.find(key);
    return place == places_.end() ? nullptr : &entries_[place->second].second;
}

namespace {

// "第L行第C列" of a byte offset, counting characters.
std::string line_and_column(std::string_view text, std::size_t where) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < where && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "第" + std::to_string(line) + "行第" + std::to_string(column) + "列";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_word_char(char c) {
    return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
}
int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recursive-descent reader of the notation; it only builds values.
class parser {
   public:
    parser(std::string_view text, std::string_view name) : text_(text), name_(name) {}

    ConfigMap dictionary() {
        ConfigMap map;
        // Notepad before Windows 10 1903 offers no choice of BOM and always writes one:
        // there only another editor helps.
        if (text_.starts_with("\xEF\xBB\xBF"))
            throw failure(
                std::string(name_) +
                " 第1行第1列：格式无效，文件开头有 BOM（字节顺序标记）。请用记事本"
                "“另存为”，编码选“UTF-8”，不要选“带有 BOM 的 UTF-8”（UTF-8 with BOM）；"
                "旧版记事本没有这一项，总会写入 BOM，请改用能保存为“无 BOM 的 UTF-8”的编辑器");
        skip_space();
        expect('{', "'{'");
        skip_space();
        while (!at('}')) {
            if (!at('\'') && !at('"')) fail("键（用引号括起的字符串）或 '}'");
            std::string key = string_literal();
            skip_space();
            expect(':', "':'");
            skip_space();
            ConfigValue value = this->value();
            map.set(std::move(key), std::move(value));
            const std::size_t entry_end = pos_;
            skip_space();
            if (at(',')) {
                ++pos_;
                skip_space();
            } else if (at('\'') || at('"')) {
                // Another key follows: the comma is missing at the end of this entry.
                throw failure(position(entry_end) +
                              "：格式错误，这一项的末尾缺少逗号 ','（下一项之前要用逗号隔开）");
            } else if (!at('}')) {
                fail("',' 或 '}'");
            }
        }
        ++pos_;
        skip_space();
        if (pos_ != text_.size()) fail("文件结尾（字典之后不能再有内容）");
        return map;
    }

   private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void expect(char c, const char* what) {
        if (!at(c)) fail(what);
        ++pos_;
    }

    [[noreturn]] void fail(std::string_view expected) const { fail_at(pos_, expected); }

    [[noreturn]] void fail_at(std::size_t where, std::string_view expected) const {
        throw failure(position(where) + "：格式错误，此处应为" + std::string(expected) +
                      full_width_hint(where));
    }

    std::string position(std::size_t where) const {
        return std::string(name_) + " " + line_and_column(text_, where);
    }

    // A Chinese input method's punctuation where the notation wants ASCII.
    std::string full_width_hint(std::size_t where) const {
        static const std::pair<std::string_view, std::string_view> full_width[] = {
            {"，", ","}, {"：", ":"}, {"；", ";"}, {"‘", "'"},  {"’", "'"},
            {"“", "\""}, {"”", "\""}, {"｛", "{"}, {"｝", "}"}, {"（", "("},
            {"）", ")"}, {"【", "["}, {"】", "]"}};
        for (const auto& [wide, narrow] : full_width)
            if (text_.substr(where).starts_with(wide))
                return "（这里是全角字符“" + std::string(wide) + "”，应改为半角的“" +
                       std::string(narrow) + "”：请切换到英文输入法再输入）";
        return "";
    }

    void skip_space() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n') {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    ConfigValue value() {
        if (at('\'') || at('"')) return string_literal();
        if (pos_ < text_.size() && (is_digit(text_[pos_]) || at('.') || at('-') || at('+')))
            return number();
        for (auto [word, meaning] : {std::pair<std::string_view, ConfigValue>{"True", true},
                                     {"False", false},
                                     {"None", std::monostate()}}) {
            if (text_.substr(pos_, word.size()) == word &&
                (pos_ + word.size() == text_.size() || !is_word_char(text_[pos_ + word.size()]))) {
                pos_ += word.size();
                return meaning;
            }
        }
        fail("值（字符串、数字、True、False 或 None）");
    }

    ConfigValue number() {
        const std::size_t start = pos_;
        if (at('-') || at('+')) ++pos_;
        std::size_t digits = 0;
        bool real = false;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_, ++digits;
        if (at('.')) {
            real = true;
            ++pos_;
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_, ++digits;
        }
        if (digits == 0) fail_at(start, "数字");
        if (at('e') || at('E')) {
            real = true;
            ++pos_;
            if (at('-') || at('+')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("指数的数字");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        std::string_view literal = text_.substr(start, pos_ - start);
        if (literal.front() == '+') literal.remove_prefix(1);  // from_chars takes only '-'
        const char* first = literal.data();
        const char* last = first + literal.size();
        if (real) {
            double number = 0;
            auto [end, error] = std::from_chars(first, last, number);
            if (error != std::errc() || end != last) fail_at(start, "双精度范围内的实数");
            return number;
        }
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(first, last, number);
        if (error != std::errc() || end != last)
            fail_at(start, "64位范围内的整数（-9223372036854775808 到 9223372036854775807）");
        return number;
    }

    // Reads hex digits of an escape; eight of them fit an unsigned 32-bit value.
    char32_t hex_escape(int count) {
        char32_t c = 0;
        for (int i = 0; i < count; ++i) {
            int digit = pos_ < text_.size() ? hex_digit(text_[pos_]) : -1;
            if (digit < 0) fail(std::to_string(count) + "位十六进制数字");
            c = c * 16 + char32_t(digit);
            ++pos_;
        }
        return c;
    }

    std::string string_literal() {
        const char quote = text_[pos_++];
        std::string out;
        while (true) {
            if (pos_ >= text_.size() || text_[pos_] == '\n')
                fail(std::string("字符串的结束引号 ") + quote + "（字符串不能跨行）");
            char c = text_[pos_++];
            if (c == quote) return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const std::size_t escape = pos_ - 1;
            char e = pos_ < text_.size() ? text_[pos_] : '\0';
            char32_t code = 0;
            switch (e) {
                case '\\':
                case '\'':
                case '"':
                    out += e;
                    ++pos_;
                    continue;
                case 'a':
                    out += '\a';
                    ++pos_;
                    continue;
                case 'b':
                    out += '\b';
                    ++pos_;
                    continue;
                case 'f':
                    out += '\f';
                    ++pos_;
                    continue;
                case 'n':
                    out += '\n';
                    ++pos_;
                    continue;
                case 'r':
                    out += '\r';
                    ++pos_;
                    continue;
                case 't':
                    out += '\t';
                    ++pos_;
                    continue;
                case 'v':
                    out += '\v';
                    ++pos_;
                    continue;
                case 'x':
                    ++pos_;
                    code = hex_escape(2);
                    break;
                case 'u':
                    ++pos_;
                    code = hex_escape(4);
                    break;
                case 'U':
                    ++pos_;
                    code = hex_escape(8);
                    break;
                default:
                    if (is_octal(e)) {
                        code = 0;
                        for (int i = 0; i < 3 && pos_ < text_.size() && is_octal(text_[pos_]); ++i)
                            code = code * 8 + char32_t(text_[pos_++] - '0');
                    } else {
                        out += '\\';  // not an escape: the backslash stands for itself
                        continue;
                    }
            }
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                fail_at(escape, "有效的Unicode码位（不含代理项，至多 \\U0010ffff）");
            append_utf8(out, code);
        }
    }

    std::string_view text_;
    std::string_view name_;
    std::size_t pos_ = 0;
};

bool is_printable(char32_t c) { return c == ' ' || !(character_flags(c) & other_or_separator); }

std::string render_string(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = next_code_point(text, at);
        if (c == '\\' || c == char32_t(quote)) {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == invalid_code_point || !is_printable(c)) {
            char escape[12];
            if (c == invalid_code_point) c = 0xFFFD;
            if (c < 0x100)
                std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
            else if (c < 0x10000)
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            else
                std::snprintf(escape, sizeof escape, "\\U%08x", unsigned(c));
            out += escape;
        } else {
            append_utf8(out, c);
        }
    }
    out += quote;
    return out;
}

// The shortest digits that read back, laid out as the notation writes reals:
// plain from 1e-4 up to below 1e16, with an exponent outside that.
std::string render_real(double number) {
    std::array<char, 64> buffer;
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::scientific);
    std::string scientific(buffer.data(), end);
    std::string sign;
    if (scientific.front() == '-') {
        sign = "-";
        scientific.erase(0, 1);
    }
    if (scientific == "inf" || scientific == "nan") return sign + scientific;
    const std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    if (digits.size() > 1) digits.erase(1, 1);  // drop the point
    const int exponent = std::stoi(scientific.substr(e + 1));
    if (exponent < -4 || exponent >= 16) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa.append(".").append(digits, 1);
        char power[16];
        std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+',
                      exponent < 0 ? -exponent : exponent);
        return sign + mantissa + power;
    }
    if (exponent < 0) return sign + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    const std::size_t whole = std::size_t(exponent) + 1;
    if (digits.size() <= whole)
        return sign + digits + std::string(whole - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

bool is_secret_key(std::string_view key) {
    // The words are ASCII and Chinese, so lower-casing what can become ASCII is enough.
    const std::string lower = lower_case_ascii(key);
    // Parts of words count too (user_pass, x-auth-token, signature): better one
    // harmless value hidden than one credential shown.
    static const char* const secret_words[] = {
        "pass",    "pwd",       "secret",     "token", "apikey", "api_key", "api-key", "appkey",
        "app_key", "accesskey", "access_key", "auth",  "cookie", "sign",    "session", "credential",
        "密码",    "密钥",      "口令",       "令牌",  "凭证",   "签名"};
    for (const char* word : secret_words)
        if (lower.find(word) != std::string::npos) return true;
    auto ends_with = [&](std::string_view end) {
        return lower.size() >= end.size() &&
               lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    return lower == "key" || ends_with("_key") || ends_with("-key");
}

}  // namespace

ConfigMap parse_config(std::string_view text, std::string_view name) {
    return parser(text, name).dictionary();
}

ConfigMap load_config(const disk_io& disk, const std::string& file) {
    std::string bytes = disk.read(file);
    // Where the text stops being UTF-8, said so that the operator can find it and save the file
    // right.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t start = at;
        if (next_code_point(bytes, at) != invalid_code_point) continue;
        bool gbk = false;
        try {
            to_utf8(bytes, "gbk");
            gbk = true;
        } catch (const failure&) {
        }
        // Lines as the notation counts them: LF, CR LF and CR each end one.
        std::string lines_before;
        for (std::size_t i = 0; i < start; ++i) {
            if (bytes[i] == '\r' && i + 1 < start && bytes[i + 1] == '\n') continue;
            lines_before += bytes[i] == '\r' ? '\n' : bytes[i];
        }
        throw failure(file + " " + line_and_column(lines_before, lines_before.size()) +
                      "：不是 UTF-8 文本" + (gbk ? "（看起来是 GBK 编码）" : "") +
                      "。请用记事本“另存为”，编码选“UTF-8”");
    }
    return parse_config(split_lines(std::move(bytes), file).joined, file);
}

std::string render_value(const ConfigValue& value) {
    struct renderer {
        std::string operator()(std::monostate) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return render_real(d); }
        std::string operator()(const std::string& s) const { return render_string(s); }
    };
    return std::visit(renderer(), value);
}

std::string render_config(const ConfigMap& config) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : config.entries()) {
        if (!first) out += ", ";
        out += render_string(key) + ": " + render_value(value);
        first = false;
    }
    return out + "}";
}

std::string mask_address_passwords(std::string text) {
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos;
         scheme = text.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
        const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < start) continue;
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos || colon > at) continue;
        text.replace(colon + 1, at - colon - 1, "******");
    }
    return text;
}

ConfigMap mask_secrets(const ConfigMap& config) {
    ConfigMap masked;
    for (const auto& [key, value] : config.entries()) {
        if (is_secret_key(key))
            masked.set(key, std::string("******"));
        else if (const auto* text = std::get_if<std::string>(&value))
            masked.set(key, mask_address_passwords(*text));
        else
            masked.set(key, value);
    }
    return masked;
}
