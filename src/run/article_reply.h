// The reply's document, read as it streams by: only what the worker needs of it
// is kept, so that a hostile body costs no more than its own size.
#pragma once
#include <optional>
#include <string>

/// What the worker takes from a reply: data.title and, when it is a string, data.content.
struct article_reply {
    std::string title;
    std::optional<std::string> content;
};

/// Objects and arrays nested deeper than this make a document unacceptable.
inline constexpr int max_reply_depth = 1000;

/// Reads the body (UTF-8) as a JSON document whose top level is an object with
/// a member "data", an object with a string member "title"; a repeated member
/// counts by its last value, other members are skipped. Fails when the body is
/// not JSON, nests deeper than max_reply_depth, or lacks data or its title.
/// The content is moved out of the body's text, not copied twice.
article_reply read_reply(const std::string& body);
