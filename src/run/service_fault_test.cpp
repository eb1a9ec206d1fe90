/*
 * Checks which statuses count as "not now", and the exact fault and advice for sample replies,
 * from no reply at all through redirects and refused logins to a 200 that is no article. The texts
 * are compared whole, so a change of wording in name_fault has to be repeated here.
 */
#include "run/service_fault.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceFault, NotNowIsWhatTheServiceSaysOfItself) {
    for (long status : {408, 429, 502, 503, 504}) EXPECT_TRUE(not_now_status(status)) << status;
    // 500, 501 and 505 keep the rule from growing into "any 5xx"; 0 stands for no reply.
    for (long status : {0, 200, 301, 400, 401, 404, 500, 501, 505})
        EXPECT_FALSE(not_now_status(status)) << status;
}

TEST(ServiceFault, EachFaultNamesWhatToCheck) {
    // The 301 and 302 cases differ in their Location: with one the address is named, without one
    // the cause is shown.
    const struct {
        long status;
        const char* cause;
        const char* location;
        const char* fault;
        const char* advice;
    } cases[] = {
        {0, "config.py 中没有 api", "", "config.py 中没有 api",
         "请检查 config.py 中的 api、timeout 和网络"},
        {301, "回复不是 JSON 文档", "https://example.com/v2/article",
         "服务把请求转到了 https://example.com/v2/article", "请把 api 改为这个地址"},
        {302, "回复不是 JSON 文档", "", "服务回复 302（回复不是 JSON 文档）",
         "请检查 config.py 中的 api 和其他设置"},
        {401, "回复不是 JSON 文档", "", "服务回复 401（需要登录）",
         "请检查 config.py 中的用户名、密码、密钥等凭据"},
        {403, "回复中没有 data", "", "服务回复 403（禁止访问）",
         "请检查 config.py 中的用户名、密码、密钥等凭据"},
        {404, "回复不是 JSON 文档", "", "服务回复 404（没有这个地址，或它不收 POST）",
         "请检查 config.py 中的 api 是否正确"},
        {200, "回复不是 JSON 文档", "", "服务的回复不是文章（状态码 200：回复不是 JSON 文档）",
         "请检查 api "
         "是否指向文章服务；网络要求先登录时（如单位或酒店的登录页），请先在浏览器中登录"},
        {500, "回复中没有 data", "", "服务回复 500（回复中没有 data）",
         "请检查 config.py 中的 api 和其他设置"},
        // A Location that would steer the terminal is shown escaped.
        {307, "x", "http://a/\x1b[2J", "服务把请求转到了 http://a/\\x1b[2J",
         "请把 api 改为这个地址"},
    };
    for (const auto& c : cases) {
        const named_fault named = name_fault(c.status, c.cause, c.location);
        EXPECT_EQ(named.fault, c.fault) << c.status;
        EXPECT_EQ(named.advice, c.advice) << c.status;
    }
}

}  // namespace
