/*
 * Checks the proxy decision from its parts up to the whole: first the proxy list, then the bypass
 * list, each through a table of cases, and then choose_proxy with callbacks that stand for the
 * auto-configuration. No network is used, as the callbacks return or throw at once.
 */
#include "run/proxy_choice.h"

#include <gtest/gtest.h>

#include "failure.h"

namespace {

TEST(ProxyChoice, TheSystemsListNamesAProxyForAllSchemesOrEach) {
    struct case_ {
        const char* list;
        const char* scheme;
        const char* proxy;
    };
    for (const case_& c : std::initializer_list<case_>{
             {"127.0.0.1:3128", "https", "http://127.0.0.1:3128"},
             {"proxy.corp", "http", "http://proxy.corp:80"},  // the system's default port
             {"http://proxy.corp:8080/", "http", "http://proxy.corp:8080"},
             {"http=a:1;https=b:2", "https", "http://b:2"},
             {"HTTP=a:1 https=b:2", "http", "http://a:1"},
             {"http=a:1", "https", ""},  // none for https: direct
             {"ftp=f:21;all:3", "https", "http://all:3"},
             {"https=b:2;all:3", "https", "http://b:2"},
             {"socks=s:1080", "http", ""},  // no SOCKS: direct
             {"socks://s:1080", "http", ""},
             {"[::1]:8080", "http", "http://[::1]:8080"},
             {"", "http", ""},
         }) {
        EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list << " " << c.scheme;
    }
}

TEST(ProxyChoice, TheBypassListTakesLocalNamesWildcardsAndPorts) {
    struct case_ {
        const char* list;
        const char* host;
        bool direct;
    };
    for (const case_& c : std::initializer_list<case_>{
             {"<local>", "intranet", true},
             {"<local>", "api.example.com", false},
             {"<local>", "127.0.0.1", false},
             {"*.example.com", "API.Example.com", true},
             {"*.example.com", "example.com", false},
             {"10.*;192.168.*", "192.168.1.5", true},
             {"10.*", "110.1.1.1", false},
             {"127.0.0.1:8080", "127.0.0.1", true},  // the port is 8080 below
             {"127.0.0.1:9", "127.0.0.1", false},
             {"http://127.0.0.1", "127.0.0.1", true},
             {" a.test , 127.0.0.1 ", "127.0.0.1", true},
             {"", "127.0.0.1", false},
         }) {
        EXPECT_EQ(bypassed(c.list, c.host, "8080"), c.direct) << c.list << " " << c.host;
    }
}

TEST(ProxyChoice, AutoConfigurationDecidesFirstAndItsFailureIsSaidOnce) {
    // Fails the test if it is called at all, which shows that fixed settings alone don't trigger
    // the callback.
    const auto never = []() -> std::optional<std::string> {
        ADD_FAILURE() << "asked without auto-configuration";
        return std::nullopt;
    };
    const system_proxy_settings fixed{.proxy = "127.0.0.1:3128", .bypass = "<local>"};
    EXPECT_EQ(choose_proxy(fixed, "https://api.example.com/article", never).proxy,
              "http://127.0.0.1:3128");
    // The same settings as above, but the host has no dot, so "<local>" sends it direct.
    EXPECT_EQ(choose_proxy(fixed, "http://intranet:8000/article", never).proxy, "");
    EXPECT_EQ(choose_proxy({}, "http://api.example.com/", never).proxy, "");

    system_proxy_settings automatic = fixed;
    // Nothing fetches this address; that it isn't empty is enough for choose_proxy to ask the
    // callback.
    automatic.auto_config_url = "http://127.0.0.1/proxy.pac";
    // The answer is captured by value, because the inner lambda is called after this one has
    // returned.
    const auto script = [](std::optional<std::string> answer) {
        return [answer] { return answer; };
    };
    proxy_choice chosen = choose_proxy(automatic, "http://a.test/", script("10.0.0.1:8080;b:2"));
    EXPECT_EQ(chosen.proxy, "http://10.0.0.1:8080");
    EXPECT_EQ(chosen.notice, "");
    // An empty string is still an answer, so the fixed proxy stays unused although it is set.
    EXPECT_EQ(choose_proxy(automatic, "http://a.test/", script("")).proxy, "");  // DIRECT
    // Detection that finds no script is the usual case: the fixed settings, silently.
    chosen = choose_proxy(automatic, "http://a.test/", script(std::nullopt));
    EXPECT_EQ(chosen.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(chosen.notice, "");

    // The return type has to be written out: a body that only throws would deduce void, which
    // doesn't fit the std::function parameter.
    const auto failing = []() -> std::optional<std::string> {
        throw failure("无法下载自动配置脚本");
    };
    chosen = choose_proxy(automatic, "http://a.test/", failing);
    EXPECT_EQ(chosen.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(chosen.notice,
              "无法使用系统的自动代理配置（无法下载自动配置脚本），改用系统设置的代理。");
    // Detection alone, without a script address, is enough to ask. With no fixed proxy to fall
    // back on, the notice gets its other ending.
    chosen = choose_proxy({.auto_detect = true}, "http://a.test/", failing);
    EXPECT_EQ(chosen.proxy, "");
    EXPECT_EQ(chosen.notice, "无法使用系统的自动代理配置（无法下载自动配置脚本），直接连接服务。");
}

}  // namespace
