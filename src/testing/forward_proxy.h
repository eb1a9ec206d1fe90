// A forward proxy on 127.0.0.1, for tests of the client going the way an office
// network makes it go: Debian's tinyproxy as a child process with a
// configuration of its own in a temporary folder, on a free port, stopped at
// the end. Linux only.
//
//     forward_proxy proxy;                       // or proxy({.login = true}): 407 to all
//     options.proxy = proxy.url();               // http://127.0.0.1:PORT
//     ...
//     proxy.requests()                           // "POST http://...", "CONNECT host:port"
#pragma once
#include <string>
#include <vector>

#include "testing/temp_folder.h"

struct forward_proxy_options {
    bool login = false;  // asks every request for a login (Basic), which the tool never gives
    int port = 0;        // the port to take, one a test named before it started; 0: a free one
};

struct forward_proxy {
    /// Starts tinyproxy and returns once it takes connections. Fails when it
    /// is missing or won't start, with its log.
    explicit forward_proxy(forward_proxy_options options = {});
    /// Stops it and waits for it.
    ~forward_proxy();
    forward_proxy(const forward_proxy&) = delete;
    forward_proxy& operator=(const forward_proxy&) = delete;

    /// "http://127.0.0.1:PORT"
    std::string url() const;
    /// "127.0.0.1:PORT", the form the system's settings name it in.
    std::string address() const;
    /// The requests it was asked so far, in order: their request lines without
    /// the version, "POST http://127.0.0.1:1234/article", "CONNECT localhost:1234".
    std::vector<std::string> requests() const;

    temp_folder files;  // its configuration and log
    int port = 0;
    long long id = -1;  // the process
};
