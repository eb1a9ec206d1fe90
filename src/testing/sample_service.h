// The sample article service for tests: a Linux program on a free port of
// 127.0.0.1, stopped at the end. Tests built for Windows run under Wine and
// start it through Wine (sample_service_wine.cpp); elsewhere it is a child
// process (sample_service_posix.cpp).
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_folder.h"

struct sample_service {
    explicit sample_service(const std::vector<std::string>& switches = {});
    ~sample_service();
    sample_service(const sample_service&) = delete;
    sample_service& operator=(const sample_service&) = delete;

    std::string url(std::string_view scheme = "http", std::string_view host = "127.0.0.1") const;
    /// The raw form bodies received so far, in order.
    std::vector<std::string> requests() const;
    /// The remote port of each request so far, in order.
    std::vector<int> request_ports() const;
    /// The User-Agent, Idempotency-Key and Accept-Encoding of each request so
    /// far, in order: those it sent, by name, as sent.
    std::vector<std::map<std::string, std::string>> request_headers() const;

    temp_folder files;  // its output and log
    int port = 0;
    std::filesystem::path log;
    long long id = -1;  // the process, where the platform can name it
};

/// A port of 127.0.0.1 that nothing listens on (one just given up by the system).
int closed_port();

/// Runs a POSIX shell command line and returns its exit status.
int run_shell(const std::string& command);

/// A path as the shell of run_shell spells it.
std::string shell_path(const std::filesystem::path& path);

/// Makes, with openssl, a test authority (ca.pem) and a certificate it signed
/// for localhost and 127.0.0.1 (server.pem, server.key) in `folder`, and returns
/// the switches that make the sample service serve HTTPS with it. Named
/// localhost: the Windows TLS of the client matches no IP address in a
/// certificate.
std::vector<std::string> make_test_certificates(const std::filesystem::path& folder);

/// Whether these tests run under Wine.
bool under_wine();
