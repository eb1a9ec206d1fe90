#include "platform/system_proxy.h"

// The tool reads no environment here: no proxy from it.
system_proxy_settings read_system_proxy() { return {}; }

std::optional<std::string> auto_proxy_for(const system_proxy_settings&, const std::string&) {
    return std::nullopt;
}
