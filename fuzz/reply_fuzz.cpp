// The reply reader: any body is read or refused, and what it reads agrees with
// a whole-document parse of the same body.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "failure.h"
#include "run/article_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    article_reply reply;
    try {
        reply = read_reply(body);
    } catch (const failure&) {
        return 0;
    }
    const nlohmann::json document =
        nlohmann::json::parse(body);  // throws (and fails) if the reader was wrong
    const nlohmann::json& article = document.at("data");
    if (article.at("title").get<std::string>() != reply.title) std::abort();
    const bool has_content = article.contains("content") && article["content"].is_string();
    if (has_content != reply.content.has_value()) std::abort();
    if (has_content && article["content"].get<std::string>() != *reply.content) std::abort();
    return 0;
}
