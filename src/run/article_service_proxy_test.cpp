// The client through a real forward proxy on 127.0.0.1 (tinyproxy): plain
// requests and HTTPS tunnels go through it, the service's certificate is still
// checked, and a proxy out of reach or asking for a login says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "failure.h"
#include "platform/file_system.h"
#include "run/article_service.h"
#include "testing/fake_environment.h"
#include "testing/forward_proxy.h"
#include "testing/sample_service.h"

namespace {

class ArticleServiceProxy : public testing::Test {
   protected:
    static void SetUpTestSuite() { init_http(); }

    static ConfigMap param_for(const std::string& api) {
        ConfigMap param;
        param.set("api", api);
        param.set("timeout", std::int64_t(30));
        param.set("title", std::string("关键词 one"));
        return param;
    }

    static std::size_t count_of(const std::vector<std::string>& seen, const std::string& request) {
        return std::size_t(std::count(seen.begin(), seen.end(), request));
    }

    recording_console console;
};

TEST_F(ArticleServiceProxy, PlainRequestsAndHttpsTunnelsGoThroughTheProxy) {
    forward_proxy proxy;
    sample_service service;
    for (int call = 0; call < 2; ++call) {  // the second over the connection the first left
        const service_reply reply =
            send_post(param_for(service.url()), console.io(), {.proxy = proxy.url()});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["title"], "关键词 one");
    }
    EXPECT_EQ(count_of(proxy.requests(), "POST " + service.url()), 2u);

    temp_folder keys;
    sample_service secure(make_test_certificates(keys.root));
    const std::string roots = path_text(keys.root / "ca.pem");
    const service_reply reply = send_post(param_for(secure.url("https", "localhost")), console.io(),
                                          {.trusted_roots = roots, .proxy = proxy.url()});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(count_of(proxy.requests(), "CONNECT localhost:" + std::to_string(secure.port)), 1u);
    // The service's own certificate, checked at the end of the tunnel.
    temp_folder other;
    make_test_certificates(other.root);
    try {
        send_post(param_for(secure.url("https", "localhost")), console.io(),
                  {.attempts = 1,
                   .trusted_roots = path_text(other.root / "ca.pem"),
                   .proxy = proxy.url()});
        ADD_FAILURE() << "a certificate of another authority was taken";
    } catch (const failure& cause) {
        EXPECT_EQ(cause.kind, fault::certificate) << cause.what();
    }
    EXPECT_EQ(console.printed().find("代理"), std::string::npos) << console.printed();
}

TEST_F(ArticleServiceProxy, AProxyOutOfReachIsNamedAndNoServiceIsBlamed) {
    sample_service service;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    try {
        send_post(param_for(service.url()), console.io(), {.proxy = proxy});
        ADD_FAILURE() << "a reply through a proxy that is not there";
    } catch (const failure& cause) {
        EXPECT_EQ(cause.kind, fault::no_proxy) << cause.what();
    }
    const std::string line =
        "关键字 关键词 one：无法连接代理 " + proxy + "（连接被拒绝或无法到达）（";
    const std::string printed = console.printed();
    std::size_t lines = 0;
    for (std::size_t at = printed.find(line); at != std::string::npos;
         at = printed.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << printed;  // each attempt's retry line
    EXPECT_TRUE(service.requests().empty());
}

// Its refusal is its reply, for a plain request and for a tunnel alike: the run halts on it.
TEST_F(ArticleServiceProxy, AProxyAskingForALoginRepliesWith407) {
    forward_proxy proxy({.login = true});
    sample_service service;
    temp_folder keys;
    sample_service secure(make_test_certificates(keys.root));
    for (const std::string& api : {service.url(), secure.url("https", "localhost")}) {
        SCOPED_TRACE(api);
        const service_reply reply =
            send_post(param_for(api), console.io(),
                      {.trusted_roots = path_text(keys.root / "ca.pem"), .proxy = proxy.url()});
        EXPECT_EQ(reply.status, 407);
    }
    EXPECT_EQ(console.printed(), "");  // no retry: a reply
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(secure.requests().empty());
}

}  // namespace
