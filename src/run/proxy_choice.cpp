#include "run/proxy_choice.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can have beyond ASCII.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Empty pieces are dropped, so "a;;b" gives "a" and "b". The views point into `list`, which must
// outlive them.
std::vector<std::string_view> entries(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find_first_of(separators, at);
        if (end == std::string_view::npos) end = list.size();
        if (end > at) out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// '*' for any characters; the rest as it is, case already folded.
bool matches(std::string_view pattern, std::string_view text) {
    // On a mismatch only the last star is retried, taking one character more each time. "*.b"
    // against "a.b.b" first matches ".b" at 1, finds text left over, goes back to the star and
    // matches again at 3.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// "host:port", "http://host:port", "host" as "http://host:port"; empty for another scheme's.
std::string as_address(std::string_view entry) {
    if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
        if (lower(entry.substr(0, scheme)) != "http") return {};
        entry.remove_prefix(scheme + 3);
    }
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    if (entry.empty()) return {};
    // A colon before the closing bracket belongs to an IPv6 address: "[::1]" has no port and gets
    // ":80", while "[::1]:8080" stays as it is.
    const std::size_t bracket = entry.rfind(']');
    const std::size_t colon = entry.rfind(':');
    const bool has_port =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    return "http://" + std::string(entry) + (has_port ? "" : ":80");
}

// Scheme and host in lower case, the port as text; all empty when the URL has no "://".
struct address_parts {
    std::string scheme, host, port;
};

address_parts parts_of(std::string_view url) {
    address_parts parts;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return parts;
    parts.scheme = lower(url.substr(0, scheme));
    std::string_view rest = url.substr(scheme + 3);
    // The path, query and fragment go first, so that an '@' or ':' in them isn't taken for the end
    // of user information or the start of a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    std::size_t colon = rest.rfind(':');
    if (const std::size_t bracket = rest.rfind(']');
        bracket != std::string_view::npos && (colon == std::string_view::npos || colon < bracket))
        colon = std::string_view::npos;
    parts.host = lower(rest.substr(0, colon));
    parts.port = colon == std::string_view::npos ? (parts.scheme == "https" ? "443" : "80")
                                                 : std::string(rest.substr(colon + 1));
    return parts;
}

}  // namespace

// `scheme` must be in lower case, since only the entry's side is folded. The first usable entry of
// the scheme's own returns at once, while one for all is kept until the list ends:
// "all:3;https=b:2" still gives b:2 for https.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::string for_all;
    for (std::string_view entry : entries(list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (for_all.empty()) for_all = as_address(entry);
        } else if (lower(entry.substr(0, equals)) == scheme) {
            if (std::string address = as_address(entry.substr(equals + 1)); !address.empty())
                return address;
        }
    }
    return for_all;
}

bool bypassed(std::string_view list, std::string_view host, std::string_view port) {
    const std::string name = lower(host);
    const std::string with_port = name + ":" + std::string(port);
    for (std::string_view entry : entries(list, ";, \t\r\n")) {
        if (entry == "<local>") {
            // The colon keeps IPv6 addresses, which may have no dot, from counting as local names.
            if (name.find_first_of(".:") == std::string::npos) return true;
            continue;
        }
        std::string pattern = lower(entry);
        if (const std::size_t scheme = pattern.find("://"); scheme != std::string::npos)
            pattern.erase(0, scheme + 3);
        if (matches(pattern, name) || matches(pattern, with_port)) return true;
    }
    return false;
}

proxy_choice choose_proxy(const system_proxy_settings& settings, std::string_view url,
                          const std::function<std::optional<std::string>()>& ask_auto) {
    proxy_choice choice;
    const address_parts target = parts_of(url);
    if (target.host.empty()) return choice;  // no address the client would take: no request
    if (settings.auto_detect || !settings.auto_config_url.empty()) {
        try {
            // Any answer is final, even an empty one, which means a direct connection; the bypass
            // list isn't consulted. Only nullopt or an exception goes on to the fixed settings.
            if (const std::optional<std::string> proxies = ask_auto()) {
                // The script's first choice; a list of them is tried in turn by browsers, which
                // a run that decides once can't.
                const std::vector<std::string_view> named = entries(*proxies, "; \t\r\n");
                if (!named.empty()) choice.proxy = as_address(named.front());
                return choice;
            }
        } catch (const std::exception& cause) {
            choice.notice = "无法使用系统的自动代理配置（" + std::string(cause.what()) + "），";
        }
    }
    if (!settings.proxy.empty() && !bypassed(settings.bypass, target.host, target.port))
        choice.proxy = proxy_for_scheme(settings.proxy, target.scheme);
    // The catch block left a half sentence ending in a comma; its end depends on the proxy chosen
    // just above, so this must come last.
    if (!choice.notice.empty())
        choice.notice += choice.proxy.empty() ? "直接连接服务。" : "改用系统设置的代理。";
    return choice;
}
