// The client against the sample service, a real process on 127.0.0.1.
#include "run/article_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "failure.h"
#include "platform/file_system.h"
#include "testing/fake_environment.h"
#include "testing/sample_service.h"

namespace {

const std::string retry_text = " 60秒内未成功返回，重试中...";

// GoogleTest builds a new fixture object for each test, so the fields below carry nothing from one
// test to the next. Within a test they describe only the latest post_capturing call.
class ArticleService : public testing::Test {
   protected:
    // Runs once, before the first test of the suite, which keeps init_http ahead of every
    // send_post here.
    static void SetUpTestSuite() { init_http(); }

    // The order of the set calls matters, because the form keeps it: filter comes before title in
    // the bodies the tests expect. The timeout is a ConfigValue rather than a number so that a
    // test can pass a string, a bool, zero or a negative.
    ConfigMap param_for(const std::string& api, ConfigValue timeout = std::int64_t(5)) {
        ConfigMap param;
        param.set("api", api);
        param.set("timeout", std::move(timeout));
        param.set("filter", std::string("甲,乙"));
        param.set("title", std::string("关键词 one"));
        return param;
    }

    // Calls send_post and returns what it wrote to its console; `ok` tells whether it returned,
    // `unreached` whether its failure blamed the network, `said` what the failure says.
    std::string post_capturing(const ConfigMap& param, bool& ok, service_reply* reply = nullptr,
                               const post_options& options = {}) {
        // A console of its own for each call, so the returned text holds this call's lines and
        // none of an earlier one's.
        recording_console console;
        ok = true;
        // Everything a failure would fill in is reset first, so a test that calls twice can't read
        // the first call's result as the second's. The -1 in status_seen means no unreadable reply
        // was caught, which keeps it apart from 0, the status of a reply whose status line was not
        // read.
        unreached = false;
        failed_as = fault::keyword;
        status_seen = -1;
        said.clear();
        try {
            // The reply is move-only, so it is moved to the caller. Without a `reply` pointer it
            // ends here and gives back its share of the budget. When send_post throws, *reply
            // stays as the caller left it.
            service_reply got = send_post(param, console.io(), options);
            if (reply) *reply = std::move(got);
        } catch (const failure& cause) {
            // Only `failure` is caught: an exception of another type leaves the helper and fails
            // the test.
            ok = false;
            unreached = cause.kind == fault::no_reply;
            failed_as = cause.kind;
            said = cause.what();
            // Only unreadable_reply carries a status. For other failures the cast gives null and
            // status_seen stays -1.
            if (const auto* unreadable = dynamic_cast<const unreadable_reply*>(&cause))
                status_seen = unreadable->status;
        }
        return console.printed();
    }

    // A call whose retry lines, if any, no test reads.
    service_reply post(const ConfigMap& param) { return send_post(param, unread.io()); }

    bool unreached = false;
    fault failed_as = fault::keyword;  // of the last call that failed
    long status_seen = -1;             // of the last unreadable reply
    std::string said;
    recording_console unread;

    // Three retry lines were printed, and the failure names what the last one said.
    void expect_three_retry_lines(const std::string& printed) {
        // `at` is the start of the line being read and `last` the start of the one before it. For
        // "a\nb\nc\n" the loop ends with lines = 3, last = 4 and at = 6, the size of the text, so
        // the last line is one character from 4: "c".
        std::size_t lines = 0, at = 0, last = 0;
        for (std::size_t end; (end = printed.find('\n', at)) != std::string::npos;
             last = at, at = end + 1, ++lines)
            EXPECT_TRUE(printed.substr(at, end - at).ends_with(retry_text)) << printed;
        EXPECT_EQ(lines, 3u) << printed;
        // Equal only when the text ends in a line end: a partial line after the third would leave
        // `at` short of the size.
        EXPECT_EQ(at, printed.size()) << printed;
        const std::string line = printed.substr(last, at - last - 1);
        const std::string head = "关键字 关键词 one：";
        // An ASSERT, because the subtraction below would wrap round on a line shorter than its
        // head and ending. It leaves only this helper, so the calling test goes on.
        ASSERT_TRUE(line.starts_with(head) && line.ends_with(retry_text)) << line;
        // What is left between the head and the ending is the cause the last attempt printed. The
        // failure has to repeat it word for word after its own opening.
        EXPECT_EQ(said,
                  "服务在 3 次尝试内没有回复：" +
                      line.substr(head.size(), line.size() - head.size() - retry_text.size()));
    }
};

TEST_F(ArticleService, FormHoldsTheFieldsInOrderAsUtf8) {
    sample_service service;
    ConfigMap param;
    // A value full of characters with a meaning in a form. The space becomes '+', so the real '+'
    // must become %2B to stay distinct: "x y&z=1+2%" arrives as "x+y%26z%3D1%2B2%25".
    param.set("A", std::string("x y&z=1+2%"));
    param.set("api", service.url());
    param.set("B", std::int64_t(-3));
    // The timeout is a floating-point number here and the integer 5 elsewhere: both are taken. It
    // sits between fields that are sent, as api and concurrency do, to show that leaving an entry
    // out doesn't disturb the order of the rest.
    param.set("timeout", 5.0);
    param.set("concurrency", std::int64_t(2));
    param.set("r", 2.5);
    param.set("t", true);
    param.set("n", std::monostate());
    param.set("filter", std::string("甲,乙"));
    param.set("title", std::string("春天 的诗"));
    bool ok;
    service_reply reply;
    EXPECT_EQ(post_capturing(param, ok, &reply), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["title"], "春天 的诗");
    // Comparing the whole list also proves that one request was sent and not repeated. It fixes
    // the text of values that aren't strings: true is sent as True and an empty value as None.
    EXPECT_EQ(service.requests(),
              std::vector<std::string>{"A=x+y%26z%3D1%2B2%25&B=-3&r=2.5&t=True&n=None"
                                       "&filter=%E7%94%B2%2C%E4%B9%99"
                                       "&title=%E6%98%A5%E5%A4%A9+%E7%9A%84%E8%AF%97"});
}

TEST_F(ArticleService, AnyStatusIsAReply) {
    for (int status : {404, 500, 302}) {
        sample_service service({"--status", std::to_string(status)});
        bool ok;
        service_reply reply;
        EXPECT_EQ(post_capturing(param_for(service.url()), ok, &reply), "");
        ASSERT_TRUE(ok);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["title"], "关键词 one");
        // One request for each status: a 500 is not retried and a 302 is not followed.
        EXPECT_EQ(service.requests().size(), 1u);
    }
}

TEST_F(ArticleService, KeepsOneConnectionWhileItLives) {
    sample_service service;
    {
        // Held in a block of its own so that it is closed before the fourth post. Without the
        // block that post would reuse it, and the last check would fail.
        const service_connection connection;
        for (int i = 0; i < 3; ++i) post(param_for(service.url()));
    }
    post(param_for(service.url()));  // a thread without one gets one for the call
    // A kept connection shows as the same port on several requests. The first three must match,
    // and the fourth, sent after the connection ended, must differ.
    std::vector<int> ports = service.request_ports();
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
    EXPECT_NE(ports[3], ports[0]);
}

TEST_F(ArticleService, ReadsAReplyInTheCharsetItNames) {
    for (const char* charset : {"GBK", "gb18030", "Big5", "UTF-16LE", "SCSU"}) {
        const std::string name = charset;
        if (under_wine() && name == "gb18030")
            continue;  // Wine lacks code page 54936; Windows has it
        if (windows_file_names && name == "SCSU") continue;  // no Windows code page
        sample_service service({"--charset", charset});
        ConfigMap param = param_for(service.url());
        // Replaces the usual title, whose simplified characters Big5 can't express.
        param.set("title", std::string("中文標題 one"));  // in all of them, Big5 included
        EXPECT_EQ(nlohmann::json::parse(reply_text(post(param)))["data"]["title"], "中文標題 one")
            << charset;
    }
    // The same charset as the first in the list, but named in lower case. The content is checked
    // beside the title because it repeats the filter, so text further into the body has to decode
    // as well.
    sample_service gbk({"--charset", "gbk"});
    auto document = nlohmann::json::parse(reply_text(post(param_for(gbk.url()))));
    EXPECT_EQ(document["data"]["title"], "关键词 one");
    EXPECT_NE(document["data"]["content"].get<std::string>().find("避开：甲,乙"),
              std::string::npos);
}

// The cap counts the body's bytes as they decode: a small compressed body can unpack
// to any size.
TEST_F(ArticleService, ABodyBeyondTheCapIsAReplyThatFails) {
    // The first body is 1 MiB over the 64 MiB cap. The second is over by a single byte once
    // decoded, 67108865 against 67108864, and ACompressedReplyIsReadWholeUpToTheCap takes the same
    // body without that byte, so the two tests pin the limit from both sides.
    const std::vector<std::string> switches[] = {
        {"--pad-bytes", std::to_string(65 << 20)},
        {"--gzip", "--pad-bytes", std::to_string((64 << 20) + 1)},  // some 64 KiB on the wire
    };
    for (const auto& these : switches) {
        sample_service huge(these);
        bool ok;
        service_reply reply;
        EXPECT_EQ(post_capturing(param_for(huge.url()), ok, &reply), "");  // no retry
        ASSERT_TRUE(ok);
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.too_large) << these[0];
        // send_post returns such a reply normally and only flags it. The failure comes when its
        // text is asked for.
        EXPECT_THROW(reply_text(std::move(reply)), failure);
        EXPECT_EQ(huge.requests().size(), 1u);
    }
}

// The body of a "not now" reply is a message at most: the rest is not read, and the
// reply is still a reply, with its status and Retry-After.
TEST_F(ArticleService, ANotNowReplyIsReadOnlyForItsMessage) {
    const std::vector<std::string> switches[] = {
        {"--status", "429", "--retry-after", "7", "--pad-bytes", std::to_string(32 << 20)},
        {"--status", "503", "--retry-after", "7", "--gzip", "--pad-bytes",
         std::to_string(32 << 20)},
    };
    for (const auto& these : switches) {
        sample_service huge(these);
        bool ok;
        service_reply reply;
        EXPECT_EQ(post_capturing(param_for(huge.url()), ok, &reply), "");
        ASSERT_TRUE(ok) << said;
        // The second switch of each list is the status, so "--status" and its value have to stay
        // first.
        EXPECT_EQ(reply.status, std::stol(these[1]));
        EXPECT_EQ(reply.retry_after, "7");
        // Cutting a "not now" body short is the normal way to read it, so neither flag is set,
        // though 32 MiB were on offer.
        EXPECT_FALSE(reply.too_large);
        EXPECT_FALSE(reply.over_budget);
        // 65536 bytes, counted after decoding: the gzip case must give the same size as the plain
        // one.
        EXPECT_EQ(reply.body.size(), std::size_t(64) << 10);
        // The cut leaves the JSON without its end, so only its beginning can be compared; parsing
        // it would throw.
        EXPECT_TRUE(reply.body.starts_with("{\"code\":0")) << reply.body.substr(0, 40);
        EXPECT_EQ(huge.requests().size(), 1u);
    }
    // Its body labelled gzip but not: still the "not now" it says, not an unreadable reply.
    temp_folder replies;
    // Written out as raw bytes, with a Content-Length that matches the 8 bytes of "not gzip", so
    // that the false label is the only thing wrong. With status 200 the same kind of body is an
    // unreadable reply, as the "fake gzip" case further down shows.
    write_bytes(replies.root / "reply",
                "HTTP/1.1 503 Service Unavailable\r\nContent-Encoding: gzip\r\n"
                "Content-Length: 8\r\n\r\nnot gzip");
    sample_service fake_gzip({"--raw-file", shell_path(replies.root / "reply")});
    bool ok;
    service_reply reply;
    EXPECT_EQ(post_capturing(param_for(fake_gzip.url()), ok, &reply), "");
    EXPECT_TRUE(ok) << said;
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(fake_gzip.requests().size(), 1u);
}

// The workers together hold no more of their replies than the budget: a reply it
// has no room for is not read, and the budget is whole again when a reply ends.
TEST_F(ArticleService, AReplyBeyondTheBudgetIsNotRead) {
    // One budget of 1 MiB serves all the calls below, so a share that was not given back would
    // show in the next check of held().
    reply_budget budget(1 << 20);
    const std::vector<std::string> switches[] = {
        {"--pad-bytes", std::to_string(4 << 20)},
        {"--gzip", "--pad-bytes", std::to_string(4 << 20)},  // grown as it decodes
    };
    for (const auto& these : switches) {
        sample_service huge(these);
        bool ok;
        service_reply reply;
        EXPECT_EQ(post_capturing(param_for(huge.url()), ok, &reply, {.budget = &budget}), "");
        ASSERT_TRUE(ok) << said;
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.over_budget) << these[0];
        EXPECT_TRUE(reply.body.empty());
        // Checked while `reply` is still alive: a refused reply keeps no share, even before it
        // ends.
        EXPECT_EQ(budget.held(), 0u);
        EXPECT_EQ(huge.requests().size(), 1u);
    }
    sample_service fits({"--pad-bytes", std::to_string(512 << 10)});
    {
        service_reply reply = send_post(param_for(fits.url()), unread.io(), {.budget = &budget});
        EXPECT_FALSE(reply.over_budget);
        EXPECT_EQ(reply.body.size(), std::size_t(512) << 10);
        // The share covers the memory the string has reserved, which can be more than its size;
        // hence capacity() and "at least".
        EXPECT_GE(budget.held(), reply.body.capacity());
        EXPECT_EQ(nlohmann::json::parse(reply_text(std::move(reply)))["data"]["title"],
                  "关键词 one");
    }
    // Placed after the block because a reply gives back its share only when it ends.
    EXPECT_EQ(budget.held(), 0u);
}

TEST_F(ArticleService, ACompressedReplyIsReadWholeUpToTheCap) {
    sample_service service({"--gzip", "--pad-bytes", std::to_string(64 << 20)});
    bool ok;
    service_reply reply;
    EXPECT_EQ(post_capturing(param_for(service.url()), ok, &reply), "");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(reply.too_large);
    EXPECT_EQ(reply.body.size(), std::size_t(64) << 20);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["title"], "关键词 one");
    const auto sent = service.request_headers();
    ASSERT_EQ(sent.size(), 1u);
    // The service compresses only what the request takes.
    EXPECT_NE(sent[0].at("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(ArticleService, EachRequestNamesTheToolTakesCompressionAndCarriesItsKey) {
    sample_service service;
    const std::string made = idempotency_key(1, 2);
    // An empty key must send no header at all, which differs from an empty header; hence the
    // optional. In the last case each quote and backslash gains a backslash inside the outer
    // quotes.
    const struct {
        std::string key;
        std::optional<std::string> sent;  // the Idempotency-Key as it arrives, if any
    } cases[] = {
        {"", std::nullopt},
        {made, "\"" + made + "\""},
        {R"(a "b" \c)", R"("a \"b\" \\c")"},  // a quoted string
    };
    for (const auto& c : cases) {
        bool ok;
        EXPECT_EQ(post_capturing(param_for(service.url()), ok, nullptr, {.idempotency_key = c.key}),
                  "");
        EXPECT_TRUE(ok);
    }
    const auto sent = service.request_headers();
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].at("User-Agent"), "article_batch/" ARTICLE_BATCH_VERSION);
        EXPECT_NE(sent[i].at("Accept-Encoding").find("gzip"), std::string::npos)
            << sent[i].at("Accept-Encoding");
        const auto key = sent[i].find("Idempotency-Key");
        // Turns a missing header into nullopt, so that one comparison covers both the case without
        // a key and those with one.
        EXPECT_EQ(key == sent[i].end() ? std::nullopt : std::optional(key->second), cases[i].sent);
    }
    // An empty version would satisfy the User-Agent check above, since both sides are built from
    // the same macro.
    EXPECT_STRNE(ARTICLE_BATCH_VERSION, "");

    // A line end would begin a header of its own: such a key fails at once, unsent.
    bool ok;
    EXPECT_EQ(post_capturing(param_for(service.url()), ok, nullptr,
                             {.idempotency_key = "a\r\nX-Other: 1"}),
              "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(unreached);
    // Still the count from before the bad key, so nothing of that call reached the service.
    EXPECT_EQ(service.requests().size(), std::size(cases));
}

TEST_F(ArticleService, EveryAttemptOfACallCarriesTheSameKey) {
    sample_service broken({"--reply", "close"});
    const std::string keys[] = {idempotency_key(7, 1), idempotency_key(7, 2)};
    // One connection for both calls, as a worker has: the second key replaces the first.
    const service_connection connection;
    for (const std::string& key : keys) {
        bool ok;
        expect_three_retry_lines(
            post_capturing(param_for(broken.url()), ok, nullptr, {.idempotency_key = key}));
        EXPECT_FALSE(ok);
    }
    const auto sent = broken.request_headers();
    // Two calls of three attempts each. Dividing the index by 3 picks the key: requests 0 to 2
    // carry the first, 3 to 5 the second.
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].at("Idempotency-Key"), "\"" + keys[i / 3] + "\"");
}

TEST_F(ArticleService, IdempotencyKeysAreVersion4UuidsStableForTheirTicket) {
    const auto uuid_shaped = [](const std::string& key) {
        // The length is tested first, so the indexes after it are in range. In a UUID's text,
        // position 14 holds the version digit and position 19 the variant, which is 8, 9, a or b.
        if (key.size() != 36 || key[14] != '4' ||
            std::string("89ab").find(key[19]) == std::string::npos)
            return false;
        for (std::size_t i = 0; i < key.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Fails both for a dash in the wrong place and for another character where a dash
            // belongs.
            if (dash != (key[i] == '-') ||
                (!dash && std::string("0123456789abcdef").find(key[i]) == std::string::npos))
                return false;
        }
        return true;
    };
    std::set<std::string> keys;
    const std::uint64_t secrets[] = {0, 1, 0x0123456789ABCDEF, ~std::uint64_t(0)};
    for (const std::uint64_t secret : secrets) {
        // The set is shared by all four secrets, so its 40000 keys must differ between runs as
        // well as between tickets. Shape and repeatability are checked on every thousandth ticket
        // only.
        for (std::uint64_t ticket = 0; ticket < 10000; ++ticket) {
            const std::string key = idempotency_key(secret, ticket);
            EXPECT_TRUE(keys.insert(key).second) << key;
            if (ticket % 1000 == 0) {
                EXPECT_TRUE(uuid_shaped(key)) << key;
                EXPECT_EQ(idempotency_key(secret, ticket), key);
            }
        }
        EXPECT_TRUE(uuid_shaped(idempotency_key(secret, ~std::uint64_t(0))));
    }
}

TEST_F(ArticleService, RetryAfterAndLocationComeBackAsSent) {
    temp_folder replies;
    // An interim reply's headers are not the reply's.
    write_bytes(
        replies.root / "interim",
        "HTTP/1.1 103 Early Hints\r\nRetry-After: 9\r\nLocation: /early\r\n\r\n"
        "HTTP/1.1 429 Too Many Requests\r\nretry-after:  \t120 \r\nContent-Length: 2\r\n\r\n{}");
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    // The last case sends a 103 and then a 429. The values of the 103 must vanish: Retry-After is
    // 120, not 9, and Location is empty although the 103 had one. It also shows that the header's
    // name may be in lower case and that spaces and tabs around its value are dropped.
    const struct {
        std::vector<std::string> switches;
        long status;
        std::string retry_after, location;
    } cases[] = {
        {{}, 200, "", ""},
        {{"--status", "503", "--retry-after", date, "--location", "http://127.0.0.1/elsewhere?a=1"},
         503,
         date,
         "http://127.0.0.1/elsewhere?a=1"},
        {{"--status", "301", "--location", "/moved"}, 301, "", "/moved"},
        {{"--raw-file", shell_path(replies.root / "interim")}, 429, "120", ""},
    };
    for (const auto& c : cases) {
        sample_service service(c.switches);
        bool ok;
        service_reply reply;
        EXPECT_EQ(post_capturing(param_for(service.url()), ok, &reply), "");
        ASSERT_TRUE(ok);
        // The 301 comes back as 301 with its Location, so a redirect is reported and not followed.
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.retry_after, c.retry_after);
        EXPECT_EQ(reply.location, c.location);
    }
}

TEST_F(ArticleService, MissingApiOrTimeoutFailsAtOnceWithoutALine) {
    sample_service service;
    for (const char* missing : {"api", "timeout"}) {
        // Copies every entry but one. A missing entry fails before the first attempt, whereas one
        // that is present with a bad value goes through three attempts, as the next test shows.
        ConfigMap full = param_for(service.url()), param;
        for (const auto& [key, value] : full.entries())
            if (key != missing) param.set(key, value);
        bool ok;
        EXPECT_EQ(post_capturing(param, ok), "");
        EXPECT_FALSE(ok);
        EXPECT_FALSE(unreached) << "the settings are at fault, not the network";
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ArticleService, EveryFailedAttemptPrintsARetryLine) {
    sample_service broken({"--reply", "close"});
    sample_service live;  // a timeout that isn't a positive number fails even against it
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    const struct {
        std::string api;
        ConfigValue timeout;
        bool unreached = false;  // the network gave no reply, else the settings are at fault
    } cases[] = {
        {closed, std::int64_t(5), true},
        {broken.url(), std::int64_t(5), true},
        {"not a url", std::int64_t(5)},
        {"ftp://127.0.0.1/", std::int64_t(5)},
        {"http://127.0.0.1:99999/", std::int64_t(5)},
        {live.url(), std::string("5")},
        {live.url(), std::int64_t(0)},
        {live.url(), -1.5},
        {live.url(), true},
        {live.url().substr(7), std::int64_t(5)},  // no scheme: not guessed
        {" " + live.url(), std::int64_t(5)},      // white space around it
        {live.url() + " ", std::int64_t(5)},
    };
    for (const auto& c : cases) {
        ConfigMap param = param_for(c.api, c.timeout);
        bool ok;
        const std::string printed = post_capturing(param, ok);
        expect_three_retry_lines(printed);
        EXPECT_FALSE(ok) << c.api;
        EXPECT_EQ(unreached, c.unreached) << c.api;
        // Picks out the addresses with a space or without "://", which share one message. The ftp
        // address and the port above 65535 have neither mark and are left out of this check.
        if (c.api.find(' ') != std::string::npos || c.api.find("://") == std::string::npos) {
            EXPECT_TRUE(
                printed.starts_with("关键字 关键词 one：api 不是以 http:// 或 https:// 开头"))
                << printed;
        }
    }
    ConfigMap not_text = param_for("x");
    not_text.set("api", std::int64_t(5));
    bool ok;
    expect_three_retry_lines(post_capturing(not_text, ok));
    // One case used this service, with three attempts. The live one saw nothing, so bad settings
    // are found before a request is sent.
    EXPECT_EQ(broken.requests().size(), 3u);
    EXPECT_TRUE(live.requests().empty());
}

TEST_F(ArticleService, RetryLinesNameTheKeywordAndSayWhatWentWrong) {
    sample_service silent({"--delay-ms", "5000"});
    sample_service broken({"--reply", "close"});
    temp_folder replies;
    // An empty file makes a service that takes the request and closes without sending a byte.
    write_bytes(replies.root / "nothing", "");
    sample_service closed_at_once({"--raw-file", shell_path(replies.root / "nothing")});
    const struct {
        std::string api;
        ConfigValue timeout;
        std::string said;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", std::int64_t(5),
         "无法连接服务器（连接被拒绝或无法到达）（"},
        {silent.url(), 0.3, "0.3 秒内没有收到完整的回复（"},
        {broken.url(), std::int64_t(5), "连接被重置，或服务器未回复就关闭了连接（"},
        {closed_at_once.url(), std::int64_t(5),
         "连接被重置，或服务器未回复就关闭了连接（Empty reply from server）"},
        {"http://no-such-host.invalid/", std::int64_t(3), "找不到服务器（域名无法解析）（"},
    };
    for (const auto& c : cases) {
        bool ok;
        const std::string printed = post_capturing(param_for(c.api, c.timeout), ok);
        // Names under .invalid are reserved and never resolve, but where no name server answers,
        // the lookup may use up the 3 seconds and be reported as a timeout instead.
        if (c.api.find(".invalid") != std::string::npos &&
            printed.find("秒内没有收到") != std::string::npos)
            continue;  // no name server answers on this machine
        EXPECT_TRUE(printed.starts_with("关键字 关键词 one：" + c.said)) << printed;
        expect_three_retry_lines(printed);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(unreached) << "no reply came back: " << printed;
    }
    EXPECT_EQ(closed_at_once.requests().size(), 3u);
}

// A reply the tool can't read fails at once, without a retry line: the same bytes
// would come again, and it is no absence of the service.
TEST_F(ArticleService, AnUnreadableReplyFailsItsKeywordAtOnce) {
    temp_folder replies;
    // 320 lines of about 1000 bytes each: no single line is too long, so it is their total that is
    // refused. The "big location" case tests the opposite, one line that is too long alone.
    std::string many_headers = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 320; ++i)
        many_headers += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    std::string endless_interim;
    for (int i = 0; i < 1000; ++i) endless_interim += "HTTP/1.1 100 Continue\r\n\r\n";
    // The expected status is 200 or 302 where the status line was read before the fault appeared.
    // It is 0 where that line itself was refused, and also for the endless interim replies, since
    // a 1xx status is not the reply's own.
    const struct {
        std::string name, bytes;
        long status;  // what the failure says the reply's was
        std::string said;
    } cases[] = {
        {"fake gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 15\r\n\r\nnot gzip at all",
         200, "服务的回复无法按它标明的压缩方式解压（"},
        {"status 0", "HTTP/1.1 0 OK\r\nContent-Length: 2\r\n\r\n{}", 0,
         "服务的回复不是有效的 HTTP（Unsupported response code in HTTP response）"},
        {"status 000", "HTTP/1.1 000 OK\r\nContent-Length: 2\r\n\r\n{}", 0,
         "服务的回复不是有效的 HTTP（Unsupported response code"},
        {"status 1000", "HTTP/1.1 1000 OK\r\nContent-Length: 2\r\n\r\n{}", 0,
         "服务的回复不是有效的 HTTP（Unsupported response code"},
        {"status abc", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\n{}", 0,
         "服务的回复不是有效的 HTTP（Unsupported HTTP version in response）"},
        {"junk", "\x16\x03\x01 not a reply at all\r\n\r\n", 0,
         "服务的回复不是有效的 HTTP（Received HTTP/0.9 when not allowed）"},
        {"no colon", "HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 2\r\n\r\n{}", 200,
         "服务的回复不是有效的 HTTP（Header without colon）"},
        {"endless interim", endless_interim, 0,
         "服务的回复不是有效的 HTTP（超过 20 个临时回复（1xx））"},
        {"big head", many_headers + "Content-Length: 2\r\n\r\n{}", 200,
         "服务的回复头太大（Too large response headers"},
        // One line beyond what the library takes (100 KiB).
        {"big location",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/" + std::string(100 << 10, 'a') +
             "\r\nContent-Length: 2\r\n\r\n{}",
         302, "服务的回复头太大（"},
    };
    for (const auto& c : cases) {
        // The case's name is also its file's name, so names must be unique and valid as file names
        // on each platform.
        write_bytes(replies.root / c.name, c.bytes);
        sample_service service({"--raw-file", shell_path(replies.root / c.name)});
        bool ok;
        EXPECT_EQ(post_capturing(param_for(service.url()), ok), "") << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(failed_as, fault::unreadable) << c.name << ": " << said;
        EXPECT_EQ(status_seen, c.status) << c.name;
        EXPECT_TRUE(said.starts_with(c.said)) << c.name << ": " << said;
        EXPECT_EQ(service.requests().size(), 1u) << c.name;
    }
}

// A quadratic step would not end within the test's time limit.
TEST_F(ArticleService, ManyFieldsGoInTheirOrder) {
    // Nothing is sent to this address: form_body only builds the text, and api and timeout don't
    // appear in it.
    ConfigMap param = param_for("http://127.0.0.1:1/");
    std::string expected = "filter=%E7%94%B2%2C%E4%B9%99&title=%E5%85%B3%E9%94%AE%E8%AF%8D+one";
    for (int i = 0; i < 200000; ++i) {
        param.set("k" + std::to_string(i), std::int64_t(i));
        expected += "&k" + std::to_string(i) + "=" + std::to_string(i);
    }
    EXPECT_EQ(form_body(param), expected);
}

TEST_F(ArticleService, ProxiesFromTheEnvironmentAreIgnored) {
    sample_service service;
    const char* names[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"};
    const auto set = [&](const char* value) {
        for (const char* name : names) {
#ifdef _WIN32
            _putenv_s(name, value);
#else
            // An empty value removes the variable, as _putenv_s does on Windows, so set("") cleans
            // up on both platforms.
            value[0] ? setenv(name, value, 1) : unsetenv(name);
#endif
        }
    };
    set("http://127.0.0.1:1");  // nothing listens there
    bool ok;
    // The variables are cleared right after this call, before the checks, because they belong to
    // the whole process. A client that heeded them would be refused at port 1 and print retry
    // lines.
    const std::string printed = post_capturing(param_for(service.url()), ok);
    set("");
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(ArticleService, TimeoutBoundsEachAttempt) {
    sample_service silent({"--delay-ms", "5000"});
    auto start = std::chrono::steady_clock::now();
    bool ok;
    expect_three_retry_lines(post_capturing(param_for(silent.url(), 0.3), ok));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ok);
    // Three attempts of 0.3 seconds take about 0.9, and the bound leaves a little room for timers.
    // The upper bound lies below the 5 seconds of a single delayed reply, so the attempts must
    // have been cut off.
    EXPECT_GE(took.count(), 0.85);
    EXPECT_LT(took.count(), 3.0);
    EXPECT_EQ(silent.requests().size(), 3u);
}

TEST_F(ArticleService, HttpsChecksTheServerCertificate) {
    temp_folder keys;
    const std::string dir = shell_path(keys.root);
    sample_service service(make_test_certificates(keys.root));

    service_reply reply = send_post(param_for(service.url("https", "localhost")), unread.io(),
                                    {.trusted_roots = path_text(keys.root / "ca.pem")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["title"], "关键词 one");

    // A certificate from another authority, or for another name, is refused on every
    // attempt, and is no outage: no later attempt would mend it.
    temp_folder other;
    ASSERT_EQ(run_shell("cd '" + shell_path(other.root) +
                        "' && openssl req -x509 -newkey rsa:2048 -nodes"
                        " -days 2 -subj /CN=other-ca -keyout ca.key -out ca.pem >/dev/null 2>&1"),
              0);
    // The parentheses make the redirection cover the whole chain of commands. This certificate is
    // signed by the authority the client will trust but names only elsewhere.test, so the host
    // name alone is wrong when it is served for localhost.
    ASSERT_EQ(run_shell("(cd '" + dir +
                        "' && openssl req -newkey rsa:2048 -nodes -subj /CN=elsewhere.test"
                        " -keyout elsewhere.key -out elsewhere.csr"
                        " && printf 'subjectAltName=DNS:elsewhere.test\\n' > elsewhere.ext"
                        " && openssl x509 -req -in elsewhere.csr -CA ca.pem -CAkey ca.key "
                        "-CAcreateserial -days 2"
                        " -extfile elsewhere.ext -out elsewhere.pem) >/dev/null 2>&1"),
              0);
    sample_service elsewhere({"--cert", dir + "/elsewhere.pem", "--key", dir + "/elsewhere.key"});
    // Each case has one reason for refusal: an unknown authority, a wrong host name, or the
    // system's roots. The case with empty roots must stay last, because the skip below leaves the
    // whole test and would drop those after it.
    const struct {
        std::string roots;  // empty: the system's
        const sample_service* server;
    } refused[] = {
        {path_text(other.root / "ca.pem"), &service},
        {path_text(keys.root / "ca.pem"), &elsewhere},
        {"", &service},  // the system's roots don't know the test authority
    };
    for (const auto& c : refused) {
        if (c.roots.empty() && under_wine())
            GTEST_SKIP() << "Wine's system roots accept any certificate (Windows itself checks it)";
        bool ok;
        const std::string printed = post_capturing(param_for(c.server->url("https", "localhost")),
                                                   ok, nullptr, {.trusted_roots = c.roots});
        expect_three_retry_lines(printed);
        EXPECT_FALSE(ok);
        // A refused certificate must not count as a missing reply, although it prints the same
        // three retry lines.
        EXPECT_FALSE(unreached) << printed;
        EXPECT_EQ(failed_as, fault::certificate) << printed;
        EXPECT_TRUE(printed.starts_with(
            "关键字 关键词 one：服务器的证书不受信任，或与网址中的主机名不符（"))
            << printed;
    }
}

}  // namespace
