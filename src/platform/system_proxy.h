// The proxy the current user's system settings name for the web, read the way
// the system's own HTTP stack reads them. Windows only: elsewhere the tool
// reads no environment, and there are none.
#pragma once
#include <optional>
#include <string>

struct system_proxy_settings {
    bool auto_detect = false;          // a script is looked for on the network
    std::string auto_config_url = {};  // a script's address
    std::string proxy = {};   // "host:port", or per scheme: "http=host:port;https=host:port"
    std::string bypass = {};  // hosts reached directly: "<local>;*.example.com;10.*"
};

/// The current user's settings; none where the system keeps none.
system_proxy_settings read_system_proxy();

/// What the settings' auto-config script (or the one detection finds) names for
/// url: its proxies, "host:port;host:port", or "" to go directly. None: no
/// script was found, the usual case of detection on a network without one.
/// Fails, with the system's reason, when a script can't be had or run.
std::optional<std::string> auto_proxy_for(const system_proxy_settings& settings,
                                          const std::string& url);
