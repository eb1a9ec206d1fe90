/*
 * Pins down the table of service signals from the outside: the tests build a try_met with met()
 * and check what not_now_status, signal_of, halt_key_of and name_fault make of it. The table is
 * read top down and the first matching row wins, so the cases also hold its order in place: moving
 * the catch-all row up, for one, would change their results. Texts are compared whole, so new
 * wording in the table has to be repeated here.
 */
#include "run/service_signal.h"

#include <gtest/gtest.h>

namespace {

// The kind defaults to not_article, while try_met's own default is article, so met(404) is already
// a failed reply. retry_after stays unset: none of the functions tested here reads it.
try_met met(long status, try_kind kind = try_kind::not_article, const char* cause = "",
            const char* location = "") {
    try_met tried;
    tried.status = status;
    tried.kind = kind;
    tried.cause = cause;
    tried.location = location;
    return tried;
}

TEST(ServiceSignal, NotNowIsWhatTheServiceSaysOfItself) {
    for (long status : {408, 429, 502, 503, 504}) EXPECT_TRUE(not_now_status(status)) << status;
    // 500 is false here though met(500) is not_now in the next test: its row needs the kind
    // not_article, which isn't known until the body is read. 0 means no reply and is ruled out
    // before the table is searched.
    for (long status : {0, 200, 301, 400, 401, 404, 500, 501, 505})
        EXPECT_FALSE(not_now_status(status)) << status;
}

// Where a row for a kind stands above the rows for a status, the kind decides: a 503 that is
// unreadable is not taken again, while a 503 of kind not_article is, and throttles while others
// succeed.
TEST(ServiceSignal, WhatEachReplyMeansToTheRules) {
    constexpr auto never = throttles::never;
    const struct {
        try_met tried;
        bool not_now;
        throttles throttle;
        bool absent;
        halt_group groups;
    } cases[] = {
        {met(200, try_kind::article), false, never, false, halt_group::not_failed},
        {met(500, try_kind::article), false, never, false, halt_group::not_failed},
        {met(0, try_kind::no_reply), true, never, true, halt_group::status_and_kind},
        {met(0, try_kind::before_reply), false, never, false, halt_group::status_and_kind},
        {met(429), true, throttles::always, false, halt_group::status_and_kind},
        {met(503), true, throttles::while_others_succeed, true, halt_group::status_and_kind},
        {met(502), true, never, true, halt_group::status_and_kind},
        {met(504), true, never, true, halt_group::status_and_kind},
        {met(408), true, never, true, halt_group::status_and_kind},
        {met(404), false, never, false, halt_group::status_and_kind},
        // A 500 that is no article: taken again, but it neither throttles nor is an absence.
        {met(500), true, never, false, halt_group::status_and_kind},
        {met(500, try_kind::article), false, never, false, halt_group::not_failed},
        {met(501), false, never, false, halt_group::status_and_kind},
        {met(200), false, never, false, halt_group::status_and_kind},
        {met(200, try_kind::own_name), false, never, false, halt_group::alone},
        // A reply the tool can't read fails its keyword, whatever its status says.
        {met(200, try_kind::unreadable), false, never, false, halt_group::status_and_kind},
        {met(0, try_kind::unreadable), false, never, false, halt_group::status_and_kind},
        {met(503, try_kind::unreadable), false, never, false, halt_group::status_and_kind},
        // The workers together had no room for it: later, and no sign of the service.
        {met(200, try_kind::over_budget), true, never, false, halt_group::status_and_kind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tried.status);
        const service_signal& row = signal_of(c.tried);
        EXPECT_EQ(row.not_now, c.not_now);
        EXPECT_EQ(row.throttle, c.throttle);
        EXPECT_EQ(row.absent, c.absent);
        EXPECT_EQ(row.groups, c.groups);
    }
}

// A key holds the status, the kind and, only for a failure that stands alone, the ticket. So
// tickets 1 and 2 leave the two 404 keys equal but keep the two own_name keys apart.
TEST(ServiceSignal, TheHaltGroupsByStatusAndKindNeverByText) {
    const auto key = [](const try_met& tried, std::uint64_t ticket) {
        return halt_key_of(tried, ticket);
    };
    EXPECT_FALSE(key(met(200, try_kind::article), 1));
    // The same status and kind, whatever the cause says, from any keyword.
    EXPECT_EQ(key(met(404, try_kind::not_article, "a"), 1),
              key(met(404, try_kind::not_article, "b"), 2));
    EXPECT_NE(key(met(404), 1), key(met(401), 1));
    // Both have status 0, so the kind alone keeps a silent network apart from a bad setting.
    EXPECT_NE(key(met(0, try_kind::no_reply), 1), key(met(0, try_kind::before_reply), 1));
    // A keyword's own name is like no other's.
    EXPECT_NE(key(met(200, try_kind::own_name), 1), key(met(200, try_kind::own_name), 2));
}

// name_fault fills {status}, {cause} and {location} into the row's fault and hands back its advice
// as it stands. A fault without {cause}, such as the one for 502, drops the cause, so its words
// are the same whatever went wrong.
TEST(ServiceSignal, EachFaultNamesWhatToCheck) {
    // The 301 has a Location and gets the redirect row; the 302 has none, fails needs_location and
    // ends at the last row, which shows the cause.
    const struct {
        try_met tried;
        const char* fault;
        const char* advice;
    } cases[] = {
        {met(0, try_kind::before_reply, "config.py 中没有 api"), "config.py 中没有 api",
         "请检查 config.py 中的 api、timeout 和网络"},
        {met(0, try_kind::no_reply, "服务在 3 次尝试内没有回复"), "服务在 3 次尝试内没有回复",
         "请检查 api 和网络"},
        {met(0, try_kind::certificate, "服务器的证书不受信任"), "服务器的证书不受信任",
         "请检查 api 地址的证书：须由受信任的机构签发、与网址中的主机名相符且未过期；"
         "单位自己的证书机构须先加入系统的受信任根证书（见 README）"},
        {met(503), "服务回复 503", "请检查服务是否正常"},
        {met(200, try_kind::unreadable, "服务的回复不是有效的 HTTP（Header without colon）"),
         "服务的回复无法读取（服务的回复不是有效的 HTTP（Header without colon））",
         "请检查服务是否正常，以及 api 是否指向文章服务"},
        {met(200, try_kind::over_budget), "同时读取的回复超过 256 MiB 的上限",
         "请减少 concurrency"},
        {met(301, try_kind::not_article, "回复不是 JSON 文档", "https://example.com/v2/article"),
         "服务把请求转到了 https://example.com/v2/article", "请把 api 改为这个地址"},
        {met(302, try_kind::not_article, "回复不是 JSON 文档"),
         "服务回复 302（回复不是 JSON 文档）", "请检查 config.py 中的 api 和其他设置"},
        {met(401, try_kind::not_article, "回复不是 JSON 文档"), "服务回复 401（需要登录）",
         "请检查 config.py 中的用户名、密码、密钥等凭据"},
        {met(403, try_kind::not_article, "回复中没有 data"), "服务回复 403（禁止访问）",
         "请检查 config.py 中的用户名、密码、密钥等凭据"},
        {met(404, try_kind::not_article, "回复不是 JSON 文档"),
         "服务回复 404（没有这个地址，或它不收 POST）", "请检查 config.py 中的 api 是否正确"},
        {met(200, try_kind::not_article, "回复不是 JSON 文档"),
         "服务的回复不是文章（状态码 200：回复不是 JSON 文档）",
         "请检查 api "
         "是否指向文章服务；网络要求先登录时（如单位或酒店的登录页），请先在浏览器中登录"},
        {met(500, try_kind::not_article, "回复中没有 data"), "服务回复 500（回复中没有 data）",
         "请检查服务是否正常"},
        {met(502, try_kind::not_article, "回复中没有 data"), "服务回复 502", "请检查服务是否正常"},
        {met(501, try_kind::not_article, "回复中没有 data"), "服务回复 501（回复中没有 data）",
         "请检查 config.py 中的 api 和其他设置"},
        // A charset name that would reset the terminal, quoted in the cause, is shown escaped.
        {met(200, try_kind::not_article,
             "回复的字符集 \x1b"
             "c\x1b[8m 无法识别"),
         "服务的回复不是文章（状态码 200：回复的字符集 \\x1bc\\x1b[8m 无法识别）",
         "请检查 api "
         "是否指向文章服务；网络要求先登录时（如单位或酒店的登录页），请先在浏览器中登录"},
        // A Location that would steer the terminal is shown escaped.
        {met(307, try_kind::not_article, "x", "http://a/\x1b[2J"),
         "服务把请求转到了 http://a/\\x1b[2J", "请把 api 改为这个地址"},
    };
    for (const auto& c : cases) {
        const named_fault named = name_fault(c.tried);
        EXPECT_EQ(named.fault, c.fault) << c.tried.status;
        EXPECT_EQ(named.advice, c.advice) << c.tried.status;
    }
}

}  // namespace
