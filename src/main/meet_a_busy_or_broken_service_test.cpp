// The service as it is usually deployed, behind real nginx on 127.0.0.1: a rate
// limit that turns requests away, a backend that is down behind the proxy, a
// path that is wrong. None of it may move the list into the failure file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"
#include "testing/nginx_front.h"
#include "testing/working_folder.h"

namespace {

std::string config_for(const nginx_front& front, int workers) {
    return "{'api': '" + front.url() +
           "', 'timeout': 60, 'concurrency': " + std::to_string(workers) + "}";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(BusyOrBrokenService, AThrottlingFrontCostsNoKeyword) {
    for (const int status : {429, 503}) {
        SCOPED_TRACE(status);
        sample_service service;
        nginx_front front(service.url(), {.rate = 50, .burst = 5, .reject_status = status});
        const std::string list = numbered("词", 200);
        working_folder folder(config_for(front, 16), list);
        const run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(folder.failures(), "(none)");
        EXPECT_EQ(folder.keywords(), "");
        EXPECT_EQ(folder.articles().size(), 200u);
        // Said once, however often the service turned requests away.
        EXPECT_EQ(count_of(result.output, "服务要求放慢速度：自动放慢请求"), 1u) << result.output;
        const auto requests = front.requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const front_request& r) {
            return r.status == status;
        })) << "the front never turned a request away: the test tests nothing";
    }
}

// A front that lets two requests in at a time turns the rest away with 503 at once, while
// the service works on those two: slowing down, not an outage, and nothing lost.
TEST(BusyOrBrokenService, AFrontLimitingConnectionsIsThrottling) {
    sample_service service({"--delay-ms", "200"});
    nginx_front front(service.url(), {.connections = 2});
    const std::string list = numbered("词", 30);
    working_folder folder(config_for(front, 6), list);
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(folder.failures(), "(none)");
    EXPECT_EQ(folder.articles().size(), 30u);
    EXPECT_EQ(result.output.find("无法连接服务"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("服务暂时不可用"), std::string::npos) << result.output;
    const auto requests = front.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const front_request& r) {
        return r.status == 503;
    })) << "the front never turned a request away: the test tests nothing";
}

// A service that now and then answers 500 without an article, behind nginx: each such
// keyword is taken again and written, none fails, and the run neither slows nor pauses;
// one answering 500 to everything halts, naming it, with every keyword still listed.
TEST(BusyOrBrokenService, A500IsTakenAgainAndOnlyAServiceOfNothingButThemHalts) {
    {
        sample_service service({"--fail-every", "10", "--fail-status", "500"});
        nginx_front front(service.url());
        const std::string list = numbered("词", 100);
        working_folder folder(config_for(front, 4), to_tool(list));
        const run_result result = run_tool(folder, "");
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(folder.failures(), "(none)");
        EXPECT_EQ(folder.articles().size(), 100u);
        EXPECT_GE(count_of(result.output, " 500\n"), 10u) << result.output;  // again, now and then
        for (const char* line : {"服务要求放慢速度", "无法连接服务", "服务暂时不可用"})
            EXPECT_EQ(result.output.find(line), std::string::npos) << result.output;
    }
    sample_service service({"--status", "500", "--reply", "no-data"});
    nginx_front front(service.url());
    const std::string list = numbered("词", 50);
    working_folder folder(config_for(front, 2), to_tool(list));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("个关键字都失败了，原因相同：服务回复 500（"), std::string::npos)
        << result.output;
    EXPECT_EQ(folder.failures(), "(none)");
    expect_nothing_lost(list, folder.kept());
}

TEST(BusyOrBrokenService, ABackendDownBehindTheProxyIsAPauseThatEndsWhenItIsBack) {
    sample_service service;
    nginx_front front(service.url(), {.upstream_down = true});
    const std::string list = numbered("词", 40);
    working_folder folder(config_for(front, 4), to_tool(list));
    process tool = start_tool(folder, "/dev/null", folder.root / "stdout");
    const auto printed = [&] { return from_tool(read_bytes(folder.root / "stdout")); };
    ASSERT_TRUE(eventually(
        [&] {
            // The proxy's own replies say the service behind it is down, not the way there.
            return printed().find(
                       "服务暂时不可用：连续 10 个关键字只收到网关或代理的错误回复（502）"
                       "，服务本身可能停了") != std::string::npos;
        },
        60))
        << printed();
    EXPECT_NE(printed().find(" 502\n"), std::string::npos)
        << "each status is shown as for any reply";
    front.reconfigure({});
    EXPECT_EQ(tool.wait(), 0);
    const std::string output = printed();
    EXPECT_NE(output.find("服务已恢复，继续运行。\n"), std::string::npos) << output;
    EXPECT_EQ(folder.failures(), "(none)");
    EXPECT_EQ(folder.keywords(), "");
    EXPECT_EQ(folder.articles().size(), 40u);
}

TEST(BusyOrBrokenService, AWrongPathStopsTheRunAndCostsNoKeyword) {
    sample_service service;
    nginx_front front(service.url(), {.path_prefix = "/gone"});
    const std::string list = numbered("词", 100);
    working_folder folder(config_for(front, 4), to_tool(list));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 2);
    const std::string& output = result.output;
    EXPECT_NE(output.find("错误：最先完成的 20 个关键字都失败了，原因相同：服务回复 "
                          "404（没有这个地址，或它不收 POST），"
                          "请检查 config.py 中的 api 是否正确。不再开始新的关键字；"
                          "这些关键字不算失败，仍留在词库中。\n"),
              std::string::npos)
        << output;
    // Those that failed for the setting, the first 20 and those in flight meanwhile, are
    // listed with the rest.
    EXPECT_EQ(folder.failures(), "(none)");
    EXPECT_EQ(lines_of(folder.keywords()).size(), 100u);
    expect_nothing_lost(list, folder.kept());
    EXPECT_NE(output.find("还有 100 个关键字未完成，仍保留在 词库.txt 中。\n"), std::string::npos)
        << output;
    // The setting mended, the next run does them all.
    write_bytes(folder.work / to_path("config.py"), config_for(service, "'concurrency': 4"));
    EXPECT_EQ(run_tool(folder, "").status, 0);
    EXPECT_EQ(folder.failures(), "(none)");
    EXPECT_EQ(folder.articles().size(), 100u);
    expect_nothing_lost(list, folder.kept());
}

TEST(BusyOrBrokenService, NoRequestComesBeforeTheTimeRetryAfterNames) {
    sample_service service;
    nginx_front front(service.url(),
                      {.rate = 1, .burst = 1, .reject_status = 429, .retry_after = 2});
    // One worker: no request of another was under way when an answer came.
    working_folder folder(config_for(front, 1), numbered("词", 6));
    const run_result result = run_tool(folder, "");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(folder.failures(), "(none)");
    const std::vector<front_request> requests = front.requests();
    std::size_t rejected = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].status != 429) continue;
        ++rejected;
        // Every request that began after this answer (which said: 2 s) began 2 s after it at the
        // soonest.
        for (std::size_t later = i + 1; later < requests.size(); ++later) {
            const double began = requests[later].time - requests[later].seconds;
            if (began > requests[i].time) {
                EXPECT_GE(began - requests[i].time, 2 - 0.002)
                    << "request " << later << " after the answer " << i;
            }
        }
    }
    EXPECT_GT(rejected, 0u) << "the front never asked for a pause: the test tests nothing";
}

}  // namespace
