#include "run/keyword_outcome.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "failure.h"

namespace {

TEST(KeywordOutcome, EachKindOfFailureHasItsOutcome) {
    const struct {
        failure cause;
        keyword_outcome outcome;
    } cases[] = {
        {failure("回复中没有 data"), keyword_outcome::failed},  // the keyword's own
        {failure("无法写入 x", "磁盘已满", fault::disk),
         keyword_outcome::disk_refused},  // the disk takes no more
        {failure("服务在 3 次尝试内没有回复", fault::no_reply),
         keyword_outcome::no_reply},  // nobody answered
        {failure("服务在 3 次尝试内没有回复：无法连接代理 http://127.0.0.1:9", fault::no_proxy),
         keyword_outcome::no_proxy},  // the system's proxy out of reach
        {failure("服务在 3 次尝试内没有回复：服务器的证书不受信任", fault::certificate),
         keyword_outcome::certificate},  // the machine's trusted roots or the address
        {failure("服务的回复不是有效的 HTTP（Header without colon）", fault::unreadable),
         keyword_outcome::unreadable},  // a reply, but not one to read
        {failure("无法写入 x", "文件正被其他程序使用", fault::busy),
         keyword_outcome::failed},  // an article held: its own
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.cause), c.outcome) << c.cause.what();
    // Anything else that stops a keyword (the JSON reader, say) is the keyword's own.
    EXPECT_EQ(classify(std::runtime_error("parse error")), keyword_outcome::failed);
}

}  // namespace
