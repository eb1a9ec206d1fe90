/*
 * Tests read_reply through its result alone. A table pairs bodies with the title and content
 * expected, a row without a title meaning that failure must be thrown; a separate test feeds it a
 * huge nesting that is never closed and looks at the message.
 */
#include "run/article_reply.h"

#include <gtest/gtest.h>

#include "failure.h"

namespace {

// Arrays one inside another: nested(3) is [[[]]]. In the table the top object and data already
// take two levels, so nested(998) reaches exactly 1000 and passes, while nested(999) reaches 1001
// and fails.
std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

TEST(ArticleReply, KeepsOnlyTitleAndContentOfData) {
    const struct {
        std::string body;
        std::optional<std::string> title;    // none: the reply fails
        std::optional<std::string> content;  // none: no string content
    } cases[] = {
        {R"({"data": {"title": "t", "content": "c"}})", "t", "c"},
        {R"({"code": 0, "data": {"x": [1, {"title": 5}], "title": "t", "content": "c", "n": null}, "z": {}})",
         "t", "c"},
        {R"({"data": {"title": "first", "title": "last", "content": 1, "content": "c"}})", "last",
         "c"},
        {R"({"data": 5, "data": {"title": "t"}})", "t", std::nullopt},
        {R"({"data": {"title": "t", "content": "c"}, "data": {"title": "u"}})", "u", std::nullopt},
        {R"({"data": {"title": "t", "content": {"text": "c"}}})", "t", std::nullopt},
        {R"({"data": {"title": "t\u0000\u001b", "content": "\ud83d\ude00"}})",
         std::string("t\0\x1b", 3), "😀"},
        {R"({"data": {"title": "t", "content": "c", "deep": )" + nested(max_reply_depth - 2) + "}}",
         "t", "c"},
        {R"({"data": {"title": "t", "content": "c", "deep": )" + nested(max_reply_depth - 1) + "}}",
         std::nullopt, std::nullopt},
        {R"({"data": {"title": "t", "big": 1e999}})", std::nullopt,
         std::nullopt},  // the reader refuses numbers beyond a double
        {"not json", std::nullopt, std::nullopt},
        {R"({"data": {"title": "t"})", std::nullopt, std::nullopt},
        {R"([{"data": {"title": "t"}}])", std::nullopt, std::nullopt},
        {R"({"Data": {"title": "t"}})", std::nullopt, std::nullopt},
        {R"({"data": [{"title": "t"}]})", std::nullopt, std::nullopt},
        {R"({"data": {"title": ["t"]}})", std::nullopt, std::nullopt},
        {R"({"data": {"content": "c", "inner": {"title": "t"}}})", std::nullopt, std::nullopt},
        {R"("data")", std::nullopt, std::nullopt},
        {"{\"data\": {\"title\": \"\xff\"}}", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row when a check fails; the deep bodies run to some 2000 characters, so only
        // the start is shown.
        SCOPED_TRACE(c.body.substr(0, 120));
        if (!c.title) {
            EXPECT_THROW(read_reply(c.body), failure);
            continue;
        }
        const article_reply reply = read_reply(c.body);
        EXPECT_EQ(reply.title, *c.title);
        // Compares optionals, so an absent content is not equal to an empty string.
        EXPECT_EQ(reply.content, c.content);
    }
}

TEST(ArticleReply, ADeepNestingFailsAtTheLimitWithoutGrowing) {
    // 16 MiB of '[' is refused after the first thousand.
    const std::string deep =
        R"({"data": {"title": "d", "content": "c", "a": )" + std::string(16 << 20, '[');
    // This body is also invalid JSON, as nothing closes it, so a throw alone would not show which
    // check stopped it.
    try {
        read_reply(deep);
        FAIL() << "a nesting beyond the limit was read";
    } catch (const failure& cause) {
        // Only the nesting message carries the limit's number; the syntax one has no digits.
        EXPECT_NE(std::string(cause.what()).find("1000"), std::string::npos) << cause.what();
    }
}

}  // namespace
