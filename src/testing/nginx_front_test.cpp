// The nginx front against the sample service: both real processes on 127.0.0.1.
#include "testing/nginx_front.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>

#include "testing/sample_service.h"

namespace {

struct reply_seen {
    long status = 0;
    std::string retry_after;  // the header's value; empty when there is none
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* seen) {
    std::string line(data, size * count);
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "retry-after") {
        std::string value = line.substr(line.find(':') + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n ") + 1);
        static_cast<reply_seen*>(seen)->retry_after = value;
    }
    return size * count;
}

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Posts forms over one kept-alive connection, as a worker of the tool does.
struct poster {
    CURL* curl = curl_easy_init();
    std::size_t sent = 0;
    ~poster() { curl_easy_cleanup(curl); }

    reply_seen post(const std::string& url, const std::string& form = "title=%E6%98%A5") {
        reply_seen seen;
        ++sent;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &seen);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &seen.status);
        return seen;
    }

    // Posts until a reply other than 200 comes, and returns it; the limits
    // here let through far fewer than a thousand in the time that takes.
    reply_seen first_refusal(const std::string& url) {
        reply_seen seen;
        for (int i = 0; i < 1000 && (seen = post(url)).status == 200; ++i) {
        }
        return seen;
    }
};

// The statuses of the first `count` requests the front logged.
std::vector<int> statuses(const nginx_front& front, std::size_t count) {
    std::vector<int> found;
    for (const front_request& request : front.wait_for_requests(count))
        found.push_back(request.status);
    found.resize(count);
    return found;
}

}  // namespace

TEST(NginxFront, PassesTheFormToTheServiceAndLogsTheReply) {
    sample_service service;
    nginx_front front(service.url());
    poster client;
    const reply_seen seen = client.post(front.url());
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.retry_after, "");
    EXPECT_EQ(service.requests(), std::vector<std::string>{"title=%E6%98%A5"});
    const std::vector<front_request> logged = front.wait_for_requests(1);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].status, 200);
    EXPECT_GT(logged[0].time, 1.7e9);  // Unix seconds of these years
    EXPECT_GE(logged[0].seconds, 0);
}

TEST(NginxFront, TheLimitTurnsTheRestAwayWithItsStatus) {
    const struct {
        int status;
        int retry_after;
        const char* header;
    } cases[] = {
        {429, 7, "7"},
        {503, -1, ""},
        {503, 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        sample_service service;
        nginx_front front(
            service.url(),
            {.rate = 1, .burst = 1, .reject_status = c.status, .retry_after = c.retry_after});
        poster client;
        const reply_seen refused = client.first_refusal(front.url());
        EXPECT_EQ(refused.status, c.status);
        EXPECT_EQ(refused.retry_after, c.header);
        // The service saw exactly the requests the front let through.
        std::size_t passed = 0;
        for (int status : statuses(front, client.sent)) {
            EXPECT_TRUE(status == 200 || status == c.status) << status;
            passed += status == 200;
        }
        EXPECT_GE(passed, 1u);
        EXPECT_EQ(service.requests().size(), passed);
        EXPECT_EQ(poster().post(service.url()).retry_after,
                  "");  // the service's own replies have none
    }
}

TEST(NginxFront, ADownServiceGets502) {
    sample_service service;
    nginx_front front(service.url(), {.upstream_down = true});
    poster client;
    EXPECT_EQ(client.post(front.url()).status, 502);
    EXPECT_EQ(statuses(front, 1), std::vector<int>{502});
    EXPECT_TRUE(service.requests().empty());
}

TEST(NginxFront, APathNothingServesGets404) {
    sample_service service;
    nginx_front front(service.url(), {.path_prefix = "/gone"});
    EXPECT_TRUE(front.url().ends_with("/gone/article")) << front.url();
    poster client;
    EXPECT_EQ(client.post(front.url()).status, 404);
    EXPECT_EQ(statuses(front, 1), std::vector<int>{404});
    EXPECT_TRUE(service.requests().empty());
}

TEST(NginxFront, AReloadChangesTheRate) {
    sample_service service;
    nginx_front front(service.url(), {.rate = 1, .reject_status = 429});
    poster client;
    EXPECT_EQ(client.first_refusal(front.url()).status, 429);

    // nginx counts in whole milliseconds: a burst as large as the requests
    // lets them all through, however fast they come, once the rate is high.
    front.reconfigure({.rate = 100000, .burst = 100, .reject_status = 429});
    for (int i = 0; i < 50; ++i) ASSERT_EQ(client.post(front.url()).status, 200) << i;

    front.set_rate(1);  // the burst stays: the first hundred or so pass
    EXPECT_EQ(front.options.rate, 1);
    EXPECT_EQ(front.options.burst, 100);
    EXPECT_EQ(client.first_refusal(front.url()).status, 429);
}
