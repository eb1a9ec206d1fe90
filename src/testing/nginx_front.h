// nginx in front of a service, for tests of the tool against a rate limiter and
// a proxy whose backend is down: Debian's nginx as a child process (its master
// and one worker) with a configuration of its own in a temporary prefix, on a
// free port of 127.0.0.1, stopped at the end. Linux only.
//
//     sample_service service;
//     nginx_front front(service.url(), {.rate = 100, .burst = 10, .reject_status = 429});
//     param.set("api", front.url());   // the tool asks the front
//     ...
//     front.set_rate(200);             // returns once the new rate is in force
//     for (const front_request& request : front.wait_for_requests(sent)) ...   // its access log
#pragma once
#include <string>
#include <vector>

#include "testing/temp_folder.h"

/// What the front does with the requests for the service's path.
struct front_options {
    int rate = 0;             // requests per second the limit lets through (limit_req); 0: no limit
    int burst = 0;            // requests beyond the rate let through at once, without delay
    int connections = 0;      // requests in flight the front lets through (limit_conn); 0: any
    int reject_status = 503;  // the answer to the rest: 429 or 503 (nginx's own default)
    int retry_after =
        -1;  // seconds a Retry-After header names on those answers; none when negative
    bool upstream_down = false;  // proxy to a closed port instead of the service: nginx answers 502
    std::string path_prefix{};   // put before the service's path in url(); nothing serves that: 404
};

/// One line of the front's access log.
struct front_request {
    double time = 0;     // when the reply ended, in Unix seconds with milliseconds
    int status = 0;      // as nginx sent it
    double seconds = 0;  // from the request's first byte to the reply's last
};

struct nginx_front {
    /// Starts nginx in front of upstream (http://127.0.0.1:PORT/path) and
    /// returns once it answers. Fails when nginx is missing or won't start,
    /// with its error log.
    explicit nginx_front(const std::string& upstream, front_options options = {});
    /// Stops nginx and waits for it.
    ~nginx_front();
    nginx_front(const nginx_front&) = delete;
    nginx_front& operator=(const nginx_front&) = delete;

    /// The tool's api: the front's address, path_prefix, the service's path.
    std::string url() const;
    /// Writes the configuration for `changed` and reloads it (SIGHUP); returns
    /// once only workers of the new one serve. Fails when nginx refused it.
    void reconfigure(const front_options& changed);
    /// reconfigure with the rate alone changed.
    void set_rate(int requests_per_second);
    /// The access log so far, in the order the replies ended. nginx writes a
    /// request's line just after its reply: the latest may not be there yet.
    std::vector<front_request> requests() const;
    /// The access log once it holds at least `count` requests. Fails when it
    /// doesn't within a minute.
    std::vector<front_request> wait_for_requests(std::size_t count) const;

    temp_folder files;  // root is nginx's prefix: nginx.conf, logs/, temp/
    front_options options;
    int port = 0;
    long long id = -1;  // the master process

   private:
    void write_configuration();
    std::string generation_answer() const;
    bool serves_generation() const;

    std::string upstream_address;  // host:port
    std::string upstream_path;
    int generation = 0;  // which configuration; its status location answers it
};

/// The front's access log lines, parsed; a line not yet whole is left out.
std::vector<front_request> parse_access_log(const std::string& text);
