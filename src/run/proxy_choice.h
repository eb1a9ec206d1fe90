// Which proxy, if any, the service is reached through: decided once at start-up
// from the system's settings, for the one address the run asks.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

/// The proxy a list of the system's form names for a scheme ("http", "https"):
/// "host:port" for every scheme, or per scheme, "http=host:port;https=host:port",
/// an entry of the scheme's own before one for all. As "http://host:port" (port 80
/// when none is given); empty when the list names none for it.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme);

/// Whether `host` is one the bypass list reaches directly: entries split by ';',
/// ',' or white space, each a host with '*' for any characters, matched without
/// regard to case against the host or host:port; "<local>" for any name without
/// a dot.
bool bypassed(std::string_view list, std::string_view host, std::string_view port);

struct proxy_choice {
    std::string proxy;   // "http://host:port", or empty: straight to the service
    std::string notice;  // a line to say once, or empty
};

/// The proxy for `url` (http or https) by the settings. Auto-configuration, when
/// set, is asked first (`ask_auto`, which may fail); where it finds no script or
/// fails, the fixed proxy and its bypass list decide, as on the system itself,
/// and a failure is said once.
proxy_choice choose_proxy(const system_proxy_settings& settings, std::string_view url,
                          const std::function<std::optional<std::string>()>& ask_auto);
