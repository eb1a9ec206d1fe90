/*
 * Picks two strings out of a JSON reply without building a tree. The nlohmann SAX parser calls
 * reply_reader once per token, and the reader knows its place from the nesting depth and the last
 * key seen at the two outer levels. Scalars go straight to value, containers through open, so
 * value alone decides what is kept. read_reply runs the parse, then turns the state left behind
 * into a result or a failure.
 */
#include "run/article_reply.h"

#include <nlohmann/json.hpp>

#include "failure.h"

namespace {

using json = nlohmann::json;

// Follows the document event by event and keeps data.title and data.content.
struct reply_reader {
    int depth = 0;  // objects and arrays open
    bool top_is_object = false;
    std::string top_key;    // the member of the top object being read
    std::string data_key;   // the member of data being read
    bool has_data = false;  // the last "data" seen
    bool data_is_object = false;
    bool in_data = false;  // inside that object, at its own level or deeper
    std::optional<std::string> title, content;
    bool too_deep = false;

    // A value begins, before a container it opens is counted; `text` is set for a string.
    void value(json::value_t kind, std::string* text) {
        if (depth == 0) {
            top_is_object = kind == json::value_t::object;
        } else if (depth == 1 && top_is_object && top_key == "data") {
            // A repeated data starts afresh: after {"data": {"title": "t"}, "data": 5} no title is
            // left over from the first.
            has_data = true;
            data_is_object = kind == json::value_t::object;
            in_data = data_is_object;
            title.reset();
            content.reset();
        } else if (depth == 2 && in_data && (data_key == "title" || data_key == "content")) {
            std::optional<std::string>& member = data_key == "title" ? title : content;
            // Emptied first, so that a later non-string wins too: "title": "t", "title": 5 ends
            // with none.
            member.reset();
            if (text) member = std::move(*text);
        }
    }
    bool open(json::value_t kind) {
        value(kind, nullptr);
        // The 1001st open container returns false, which stops the parser there; too_deep tells
        // this stop from a syntax error.
        if (++depth > max_reply_depth) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool close() {
        // Back at depth 1 a member of the top object has just closed, so keys inside its later
        // siblings can't pass for data's.
        if (--depth == 1) in_data = false;
        return true;
    }

    bool null() { return value(json::value_t::null, nullptr), true; }
    bool boolean(bool) { return value(json::value_t::boolean, nullptr), true; }
    bool number_integer(json::number_integer_t) {
        return value(json::value_t::number_integer, nullptr), true;
    }
    bool number_unsigned(json::number_unsigned_t) {
        return value(json::value_t::number_unsigned, nullptr), true;
    }
    bool number_float(json::number_float_t, const std::string&) {
        return value(json::value_t::number_float, nullptr), true;
    }
    bool string(std::string& text) { return value(json::value_t::string, &text), true; }
    bool binary(json::binary_t&) { return value(json::value_t::binary, nullptr), true; }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        if (depth == 1 && top_is_object) top_key = name;
        if (depth == 2 && in_data) data_key = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

}  // namespace

article_reply read_reply(const std::string& body) {
    reply_reader reader;
    if (!json::sax_parse(body, &reader)) {
        if (reader.too_deep)
            throw failure("回复嵌套超过 " + std::to_string(max_reply_depth) + " 层");
        throw failure("回复不是 JSON 文档");
    }
    // The parse succeeded, so what is missing from here on is a matter of shape, not syntax.
    if (!reader.top_is_object || !reader.has_data) throw failure("回复中没有 data");
    if (!reader.data_is_object || !reader.title) throw failure("回复中没有字符串 title");
    return {std::move(*reader.title), std::move(reader.content)};
}
