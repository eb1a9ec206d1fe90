// The plain client of the benchmark: posts the tool's forms to the service as
// fast as it answers, with the given number of threads and one kept-alive
// connection each, and nothing else: no console lines, no files. Its rate is
// the ceiling the tool can approach on the same machine.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "run/article_service.h"

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "raw_client URL THREADS REQUESTS\n");
        return 2;
    }
    const std::string url = argv[1];
    const int threads = std::stoi(argv[2]);
    const long requests = std::stol(argv[3]);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ConfigMap config;
    config.set("api", url);
    config.set("timeout", std::int64_t(30));
    config.set("lang", std::string("zh"));
    config.set("filter", std::string("违禁词,广告"));
    std::atomic<long> next{0}, failed{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            CURL* curl = curl_easy_init();
            char keyword[32];
            for (long i; (i = next++) < requests;) {
                std::snprintf(keyword, sizeof keyword, "关键词%07ld", i + 1);
                ConfigMap param = config;
                param.set("title", std::string(keyword));
                const std::string form = form_body(param);
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXY, "");
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
                if (curl_easy_perform(curl) != CURLE_OK) ++failed;
            }
            curl_easy_cleanup(curl);
        });
    }
    for (auto& worker : workers) worker.join();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ld %.3f %.1f %ld\n", requests, took.count(), double(requests) / took.count(),
                long(failed));
    return failed ? 1 : 0;
}
