// The exe where the network reaches out only through the proxy the system names:
// the current user's settings in the Wine prefix's registry, written the way
// Internet Options writes them, and a real forward proxy (tinyproxy) on
// 127.0.0.1 in front of the sample service. Elsewhere the tool reads no
// system's settings, and these tests skip themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "testing/forward_proxy.h"
#include "testing/working_folder.h"

namespace {

const std::string connections =
    "'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections'";

// The current user's proxy settings while it lives: the binary value the system's own HTTP
// stack reads (its version, a counter, the flags, then the proxy, the bypass list and the
// script's address, each after its length). Removed at the end, as a fresh prefix has none.
struct system_proxy_setting {
    system_proxy_setting(const std::string& proxy, const std::string& bypass,
                         const std::string& script = "") {
        std::string hex;
        const auto word = [&](std::uint32_t value) {
            char bytes[9];
            for (int i = 0; i < 4; ++i)
                std::snprintf(bytes + 2 * i, 3, "%02x", unsigned(value >> (8 * i)) & 0xFF);
            hex += bytes;
        };
        const auto text = [&](const std::string& value) {
            word(std::uint32_t(value.size()));
            for (unsigned char c : value) {
                char byte[3];
                std::snprintf(byte, sizeof byte, "%02x", c);
                hex += byte;
            }
        };
        // Direct where nothing else is named; no detection, which only finds nothing here.
        const std::uint32_t flags = 0x01 | (proxy.empty() ? 0 : 0x02) | (script.empty() ? 0 : 0x04);
        word(0x46);
        word(1);
        word(flags);
        text(proxy);
        text(bypass);
        text(script);
        for (int i = 0; i < 8; ++i) word(0);
        const int status = run_shell("wine reg add " + connections +
                                     " /v DefaultConnectionSettings /t REG_BINARY /d " + hex +
                                     " /f >/dev/null 2>&1");
        EXPECT_EQ(status, 0) << "wine reg add failed";
    }
    ~system_proxy_setting() {
        run_shell("wine reg delete " + connections +
                  " /v DefaultConnectionSettings /f >/dev/null 2>&1");
    }
    system_proxy_setting(const system_proxy_setting&) = delete;
    system_proxy_setting& operator=(const system_proxy_setting&) = delete;
};

std::size_t count_of(const std::vector<std::string>& seen, const std::string& request) {
    return std::size_t(std::count(seen.begin(), seen.end(), request));
}

class SystemProxy : public testing::Test {
   protected:
    void SetUp() override {
        if (!tool_is_windows()) GTEST_SKIP() << "only Windows has the system's proxy settings";
    }
};

TEST_F(SystemProxy, EveryRequestGoesThroughItAndABypassedHostDirectly) {
    forward_proxy proxy;
    sample_service service;
    const std::string list = numbered("词", 20);
    {
        system_proxy_setting setting(proxy.address(), "<local>");
        working_folder folder(config_for(service, "'concurrency': 4"), to_tool(list));
        const run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("\n通过代理 " + proxy.url() + " 连接服务\n"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(folder.keywords(), "");
        EXPECT_EQ(folder.failures(), "(none)");
        EXPECT_EQ(folder.articles().size(), 20u);
        EXPECT_EQ(count_of(proxy.requests(), "POST " + service.url()), 20u);
        EXPECT_EQ(service.requests().size(), 20u);
    }
    system_proxy_setting setting(proxy.address(), "localhost;127.0.0.1");
    working_folder folder(config_for(service, "'concurrency': 4"), to_tool(list));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("通过代理"), std::string::npos) << result.output;
    EXPECT_EQ(folder.articles().size(), 20u);
    EXPECT_EQ(proxy.requests().size(), 20u) << "the bypassed host was asked through the proxy";
    EXPECT_EQ(service.requests().size(), 40u);
}

// The proxy of its own scheme: a tunnel to the service, whose certificate the system checks.
TEST_F(SystemProxy, HttpsGoesThroughTheProxyOfItsSchemeAsATunnel) {
    forward_proxy proxy;
    temp_folder keys;
    sample_service service(make_test_certificates(keys.root));
    system_proxy_setting setting(
        "http=127.0.0.1:" + std::to_string(closed_port()) + ";https=" + proxy.address(), "");
    const std::string list = numbered("词", 10);
    working_folder folder(
        "{'api': '" + service.url("https", "localhost") + "', 'timeout': 60, 'concurrency': 2}",
        to_tool(list));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("\n通过代理 " + proxy.url() + " 连接服务\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(folder.articles().size(), 10u);
    EXPECT_EQ(folder.failures(), "(none)");
    const std::vector<std::string> seen = proxy.requests();
    EXPECT_GE(count_of(seen, "CONNECT localhost:" + std::to_string(service.port)), 1u);
    EXPECT_EQ(count_of(seen, "CONNECT localhost:" + std::to_string(service.port)), seen.size());
}

// The outage names the proxy, not api; the run goes on once the proxy is there.
TEST_F(SystemProxy, AProxyThatIsDownIsNamedInTheOutageAndTheRunGoesOnWhenItIsBack) {
    sample_service service;
    const int port = closed_port();
    const std::string shown = "http://127.0.0.1:" + std::to_string(port);
    system_proxy_setting setting("127.0.0.1:" + std::to_string(port), "");
    const std::string list = numbered("词", 12);
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
    const auto printed = [&] { return from_tool(read_bytes(folder.root / "stdout")); };
    ASSERT_TRUE(eventually(
        [&] {
            return printed().find("无法连接代理 " + shown +
                                  "：连续 10 个关键字都没能连上这个代理") != std::string::npos;
        },
        120))
        << printed();
    EXPECT_NE(printed().find("：无法连接代理 " + shown + "（连接被拒绝或无法到达）"),
              std::string::npos)
        << "each retry line names it";
    forward_proxy proxy({.port = port});
    EXPECT_EQ(tool.wait(), 0);
    const std::string output = printed();
    EXPECT_NE(output.find("服务已恢复，继续运行。\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("请检查 api"), std::string::npos) << output;
    EXPECT_EQ(folder.failures(), "(none)");
    EXPECT_EQ(folder.articles().size(), 12u);
    EXPECT_GE(proxy.requests().size(), 1u);
}

// The script the settings name decides; one that can't be had is said once, and the fixed
// proxy, or none, goes instead.
TEST_F(SystemProxy, AnAutoConfigScriptDecidesAndOneThatCantBeHadIsSaidOnce) {
    forward_proxy proxy;
    temp_folder files;
    write_bytes(files.root / "proxy.pac", "function FindProxyForURL(url, host) { return \"PROXY " +
                                              proxy.address() + "; DIRECT\"; }\n");
    sample_service service({"--proxy-script", path_text(files.root / "proxy.pac")});
    const std::string script = "http://127.0.0.1:" + std::to_string(service.port) + "/proxy.pac";
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/p.pac";
    const struct {
        std::string script;
        std::string fixed;
        const char* said;  // the start-up's line about the proxy
        std::size_t through;
    } cases[] = {
        {script, "", "\n通过代理 http://127.0.0.1:", 5},
        {unreachable, proxy.address(),
         "\n无法使用系统的自动代理配置（无法下载自动配置脚本），改用系统设置的代理。\n通过代理 ",
         5},
        {unreachable, "", "\n无法使用系统的自动代理配置（无法下载自动配置脚本），直接连接服务。\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script + " " + c.fixed);
        system_proxy_setting setting(c.fixed, "", c.script);
        const std::size_t before = proxy.requests().size();
        working_folder folder(config_for(service, "'concurrency': 1"), to_tool(numbered("词", 5)));
        const run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        EXPECT_EQ(folder.articles().size(), 5u);
        EXPECT_EQ(proxy.requests().size() - before, c.through);
    }
}

TEST_F(SystemProxy, AProxyAskingForALoginHaltsWithItsOwnLine) {
    forward_proxy proxy({.login = true});
    sample_service service;
    system_proxy_setting setting(proxy.address(), "");
    const std::string list = numbered("词", 40);
    working_folder folder(config_for(service, "'concurrency': 2"), to_tool(list));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find("个关键字都失败了，原因相同：代理服务器回复 407（需要登录代理），"
                                 "本程序不会登录代理"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("config.py 中的用户名"), std::string::npos) << result.output;
    EXPECT_EQ(folder.failures(), "(none)");
    expect_nothing_lost(list, folder.kept());
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
