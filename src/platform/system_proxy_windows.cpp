/*
 * Asks WinHTTP for the current user's proxy settings and for what an auto-config script says about
 * a URL, with UTF-8 on the caller's side and UTF-16 on the system's. read_system_proxy copies the
 * settings out, and auto_proxy_for takes such settings back with a URL, opening a session for that
 * one question. Settings that can't be read come back empty, while a script that can't be had or
 * run throws.
 */
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "failure.h"
#include "platform/system_proxy.h"

namespace {

std::string utf8(const wchar_t* text) {
    if (!text || !*text) return {};
    // A length of -1 reads up to the terminator and counts it in the size: "abc" gives 4, so the
    // resize below cuts one off.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(std::size_t(size) - 1);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

// The strings the system hands over are the caller's to free.
std::string taken(wchar_t* text) {
    std::string out = utf8(text);
    if (text) GlobalFree(text);
    return out;
}

std::string reason(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
            return "无法下载自动配置脚本";
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
            return "自动配置脚本有错，或无法运行";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL:
            return "自动配置脚本的地址无效";
        case ERROR_WINHTTP_TIMEOUT:
            return "下载自动配置脚本超时";
        default:
            return "错误 " + std::to_string(error);
    }
}

}  // namespace

system_proxy_settings read_system_proxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
    system_proxy_settings settings;
    settings.auto_detect = config.fAutoDetect != FALSE;
    settings.auto_config_url = taken(config.lpszAutoConfigUrl);
    settings.proxy = taken(config.lpszProxy);
    settings.bypass = taken(config.lpszProxyBypass);
    return settings;
}

std::optional<std::string> auto_proxy_for(const system_proxy_settings& settings,
                                          const std::string& url) {
    if (!settings.auto_detect && settings.auto_config_url.empty()) return std::nullopt;
    const std::unique_ptr<void, decltype(&WinHttpCloseHandle)> session(
        WinHttpOpen(L"article_batch", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0),
        WinHttpCloseHandle);
    if (!session) throw failure(reason(GetLastError()));
    // Must outlive the call below, since options keeps only a pointer to its characters.
    const std::wstring script = wide(settings.auto_config_url);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // Both set: detection goes first, as the system's own stack does.
    if (settings.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), wide(url).c_str(), &options, &info)) {
        const DWORD error = GetLastError();
        // Detection that finds nothing is an ordinary result only if no script address was set;
        // with one set, the same error throws.
        if (error == ERROR_WINHTTP_AUTODETECTION_FAILED && script.empty()) return std::nullopt;
        throw failure(reason(error));
    }
    const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    std::string proxies = taken(info.lpszProxy);
    // The bypass list is not used, but the string is still the caller's to free, which taken does.
    taken(info.lpszProxyBypass);
    // Direct access gives "", not nullopt: the lookup worked and named no proxy.
    return named ? proxies : std::string();
}
