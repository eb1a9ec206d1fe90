#include "run/article_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "environment.h"
#include "failure.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "run/service_signal.h"

namespace {

constexpr std::size_t body_cap = std::size_t(64) << 20;
// A reply that says "not now" is read for its message alone.
constexpr std::size_t message_cap = std::size_t(64) << 10;
// Interim (1xx) heads before the reply's own: a service sends one or two.
constexpr int interim_bound = 20;
constexpr const char* user_agent = "article_batch/" ARTICLE_BATCH_VERSION;

// The handle of the connection open on this thread. A plain pointer: an object
// with a destructor here would be destroyed by the thread's exit, which on some
// platforms runs after its storage is gone.
thread_local service_connection* thread_connection = nullptr;

struct received {
    CURL* curl = nullptr;
    reply_budget::share held;  // the body's capacity
    std::string body;
    bool started = false;         // on_data has seen the first bytes
    std::size_t keep = body_cap;  // the most of the body that is read
    bool too_large = false;
    bool cut_short = false;    // a "not now" body's message kept, the rest dropped
    bool over_budget = false;  // the budget had no room for the body
    int heads = 0;             // status lines seen, interim ones included
    std::string retry_after, location;
};

// Room in the body for `needed` bytes, its share taken first. The body is grown
// here, not by append's doubling, so that it never outgrows `keep`.
bool make_room(received& into, std::size_t needed) {
    if (needed <= into.body.capacity()) return true;
    std::size_t want = std::max(needed, std::min(into.keep, 2 * into.body.capacity()));
    if (into.body.empty()) {
        // Room for the promised length at once: a large body grown by doubling would take twice
        // its size.
        curl_off_t length = -1;
        curl_easy_getinfo(into.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && curl_off_t(into.keep) >= length)
            want = std::max(want, std::size_t(length));
    }
    // While it grows, the old buffer and the new one are both held.
    if (!into.held.grow_to(into.body.capacity() + want)) return false;
    into.body.reserve(want);
    into.held.settle(into.body.capacity());
    return true;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* into = static_cast<received*>(user);
    const std::size_t bytes = size * count;
    if (!into->started) {
        into->started = true;
        long status = 0;
        curl_easy_getinfo(into->curl, CURLINFO_RESPONSE_CODE, &status);
        if (not_now_status(status)) into->keep = message_cap;
    }
    std::size_t taken = bytes;
    if (into->body.size() + bytes > into->keep) {
        if (into->keep == body_cap) {
            into->too_large = true;
            return 0;  // ends the transfer
        }
        // Its message is all the run reads of it: the rest is dropped, and the connection with it.
        taken = into->keep - into->body.size();
        into->cut_short = true;
    }
    if (!make_room(*into, into->body.size() + taken)) {
        into->over_budget = true;
        return 0;
    }
    into->body.append(data, taken);
    return into->cut_short ? 0 : bytes;
}

bool same_name(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Each line of the reply's head. A status line begins a new head: what an interim
// (1xx) reply said is not the reply's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* into = static_cast<received*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // No reply's own head after so many: a service that sends interim ones without end
        // would keep the worker.
        if (++into->heads > interim_bound + 1) return 0;
        into->retry_after.clear();
        into->location.clear();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = line.substr(colon + 1);
    const std::size_t start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    value = value.substr(0, value.find_last_not_of(" \t\r\n") + 1);
    if (same_name(line.substr(0, colon), "retry-after"))
        into->retry_after = value;
    else if (same_name(line.substr(0, colon), "location"))
        into->location = value;
    return bytes;
}

void percent_encode(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
}

// Strings as they are; other values as the echo writes them (42, 5.0, True, None).
std::string form_value(const ConfigValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return render_value(value);
}

// A positive number of seconds, as whole milliseconds libcurl can take (at least 1).
std::optional<long> timeout_ms(const ConfigValue& value) {
    double seconds;
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        seconds = double(*whole);
    else if (const auto* real = std::get_if<double>(&value))
        seconds = *real;
    else
        return std::nullopt;
    if (!(seconds > 0) || std::isnan(seconds)) return std::nullopt;
    return long(std::clamp(std::ceil(seconds * 1000), 1.0, double(INT32_MAX)));
}

bool is_web_address(std::string_view url) {
    std::string scheme(url.substr(0, url.find("://")));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (url.find("://") == std::string_view::npos || (scheme != "http" && scheme != "https"))
        return false;
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

// The charset parameter of a Content-Type, lower-cased, without quotes; empty when none.
std::string charset_of(const char* content_type) {
    if (!content_type) return {};
    std::string type(content_type);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::size_t at = type.find("charset=");
    if (at == std::string::npos) return {};
    std::string charset = type.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; \t"));
    charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
    return charset;
}

// Whether curl refused the address itself, before any exchange: the settings are
// at fault, not the network. Only http and https reach curl, so a protocol it
// refuses ("Protocol "https" not supported") is one this build can't speak.
bool address_refused(CURLcode code, std::string_view curl_text) {
    return code == CURLE_URL_MALFORMAT ||
           (code == CURLE_UNSUPPORTED_PROTOCOL && curl_text.starts_with("Protocol "));
}

// Whether the server's certificate is one the tool can't trust (another authority,
// another name, expired, revoked) or the roots to trust it by can't be read: no
// later attempt will mend it, so it is no outage of the network.
bool certificate_refused(CURLcode code) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return true;
        default:
            return false;
    }
}

// Whether the attempt never reached the proxy: through one, the tool connects to nothing else.
bool proxy_unreachable(CURLcode code, const std::string& proxy) {
    return !proxy.empty() && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY);
}

// The common reasons an attempt gets no reply, in the operator's words. Where
// one code stands for several causes, curl's own text tells them apart.
std::string what_went_wrong(CURLcode code, std::string_view curl_text, long status,
                            const ConfigValue& timeout, const std::string& proxy) {
    if (address_refused(code, curl_text)) return "api 不是可用的网址";
    if (proxy_unreachable(code, proxy)) {
        const std::string shown = mask_address_passwords(proxy);
        return code == CURLE_COULDNT_CONNECT ? "无法连接代理 " + shown + "（连接被拒绝或无法到达）"
                                             : "找不到代理服务器 " + shown + "（域名无法解析）";
    }
    if (certificate_refused(code)) return "服务器的证书不受信任，或与网址中的主机名不符";
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "找不到服务器（域名无法解析）";
        case CURLE_COULDNT_CONNECT:
            return "无法连接服务器（连接被拒绝或无法到达）";
        case CURLE_OPERATION_TIMEDOUT:
            return render_value(timeout) + " 秒内没有收到完整的回复";
        case CURLE_SSL_CONNECT_ERROR:
            return "无法建立安全连接（HTTPS）";
        case CURLE_RECV_ERROR:
            // curl caps the reply's head at 300 KiB in all.
            if (curl_text.starts_with("Too large response headers")) return "服务的回复头太大";
            [[fallthrough]];
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "连接被重置，或服务器未回复就关闭了连接";
        case CURLE_OUT_OF_MEMORY:
            // What curl says when a line of the head after the status line outgrows its 100 KiB
            // buffer.
            if (status != 0) return "服务的回复头太大";
            return "与服务通信出错";
        // The reply has no status line, one of another version, or a status of other than three
        // digits; or a header line without a colon.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            return "服务的回复不是有效的 HTTP";
        case CURLE_BAD_CONTENT_ENCODING:
            return "服务的回复无法按它标明的压缩方式解压";
        default:
            return "与服务通信出错";
    }
}

// Whether the attempt got a reply, but one the tool can't read: unlike a connection
// that fails, it is no absence of the service, and the same bytes would come again.
bool reply_unreadable(CURLcode code, std::string_view curl_text, long status) {
    switch (code) {
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
            return true;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return !address_refused(code, curl_text);
        case CURLE_RECV_ERROR:
            return curl_text.starts_with("Too large response headers");
        case CURLE_OUT_OF_MEMORY:
            return status != 0;
        default:
            return false;
    }
}

// The key's header line rewritten in place, when the connection has one as long.
bool rewrite_key(curl_slist* headers, const std::string& key_header) {
    curl_slist* key = headers ? headers->next : nullptr;
    if (!key || key_header.empty() || std::strlen(key->data) != key_header.size()) return false;
    std::memcpy(key->data, key_header.data(), key_header.size());
    return true;
}

// The connection's handle set up for a request to `url`: all that is the same
// for every request once (a reset keeps the open connection), and the header
// lines, whose key changes for every keyword. False when they can't be made.
bool set_up(service_connection& connection, const std::string& url, long timeout_ms,
            const post_options& options, const std::string& key_header) {
    CURL* curl = connection.handle;
    auto* headers = static_cast<curl_slist*>(connection.headers);
    const std::string& roots = options.trusted_roots;
    if (connection.url == url && connection.timeout_ms == timeout_ms && connection.roots == roots &&
        connection.proxy == options.proxy && rewrite_key(headers, key_header))
        return true;
    curl_easy_reset(curl);
    curl_slist_free_all(headers);
    connection.headers = nullptr;
    connection.url.clear();
    headers = curl_slist_append(nullptr, "Expect:");  // no 100-continue wait
    if (headers && !key_header.empty()) {
        if (curl_slist* with_key = curl_slist_append(headers, key_header.c_str())) {
            headers = with_key;
        } else {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
    }
    if (!headers) return false;
    connection.headers = headers;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent);
    // Every compression this build of the library decodes (gzip at least); the
    // write function sees the decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The tool reads no environment: a proxy only when the caller names one (an empty one is
    // none). A redirect is a reply like any other.
    curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel fails the handshake when the revocation server can't be reached (an office network
    // blocking it would fail every keyword); revocation is still checked wherever it can be.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    if (!roots.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, roots.c_str());
    // A promised length over the cap is refused before any byte; on_data caps the rest.
    // The promise counts the bytes as sent, compressed or not, and the library
    // checks it alone: a small compressed body may decode to far more, which
    // on_data counts.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(body_cap));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    // No redirect is followed, so the head last seen is the reply's.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    connection.url = url;
    connection.timeout_ms = timeout_ms;
    connection.roots = roots;
    connection.proxy = options.proxy;
    return true;
}

// One attempt: a reply, or the description of why there was none and whose fault
// that was: the network's (no_reply), the certificate's, the settings' (keyword),
// or a reply's the tool can't read (unreadable), whose status it leaves in `status`.
// key_header is the Idempotency-Key line, or empty.
std::optional<service_reply> attempt(const ConfigValue& api, const ConfigValue& timeout,
                                     const std::string& form, const std::string& key_header,
                                     const post_options& options, std::string& error, fault& kind,
                                     long& status) {
    kind = fault::keyword;
    const auto* url = std::get_if<std::string>(&api);
    if (!url) {
        error = "api 不是字符串";
        return std::nullopt;
    }
    // Used exactly as written: the library would guess a missing scheme and
    // refuses white space with a message of its own.
    if (!is_web_address(*url)) {
        error = "api 不是以 http:// 或 https:// 开头、不含空白的网址";
        return std::nullopt;
    }
    const std::optional<long> limit = timeout_ms(timeout);
    if (!limit) {
        error = "timeout 不是正数";
        return std::nullopt;
    }
    service_connection& connection = *thread_connection;
    CURL* curl = connection.handle;
    received into;
    char error_text[CURL_ERROR_SIZE] = "";
    if (!set_up(connection, *url, *limit, options, key_header))
        throw failure("curl_slist_append failed");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form.size()));
    into.curl = curl;
    into.held = reply_budget::share(options.budget);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &into);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &into);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // error_text ends with this call
    service_reply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    status = reply.status;
    reply.retry_after = std::move(into.retry_after);
    reply.location = std::move(into.location);
    // A body beyond the cap is still a reply: it fails the keyword after its status is shown.
    if (into.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        reply.too_large = true;
        return reply;
    }
    if (into.over_budget) {
        reply.over_budget = true;
        return reply;
    }
    if (into.heads > interim_bound + 1) {
        status = 0;  // an interim one's: the reply's own never came
        kind = fault::unreadable;
        error = "服务的回复不是有效的 HTTP（超过 " + std::to_string(interim_bound) +
                " 个临时回复（1xx））";
        return std::nullopt;
    }
    // The proxy's refusal of the tunnel is its reply: a gateway's, or its own login's. So is its
    // login's head for a plain request, though it may close before reading the form, and the
    // connection end in a reset.
    long tunnel = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (code != CURLE_OK && (tunnel >= 300 || (!options.proxy.empty() && status == 407))) {
        if (tunnel >= 300) reply.status = status = tunnel;
        return reply;
    }
    // A "not now" reply's body is no article: one it can't decode is still that reply.
    const bool not_now_undecoded = code == CURLE_BAD_CONTENT_ENCODING && not_now_status(status);
    if (code != CURLE_OK && !into.cut_short && !not_now_undecoded) {
        const std::string curl_text = error_text[0] ? error_text : curl_easy_strerror(code);
        kind = certificate_refused(code)                         ? fault::certificate
               : address_refused(code, curl_text)                ? fault::keyword
               : reply_unreadable(code, curl_text, reply.status) ? fault::unreadable
               : proxy_unreachable(code, options.proxy)          ? fault::no_proxy
                                                                 : fault::no_reply;
        error = what_went_wrong(code, curl_text, reply.status, timeout, options.proxy) + "（" +
                curl_text + "）";
        return std::nullopt;
    }
    char* content_type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    reply.charset = charset_of(content_type);
    reply.body = std::move(into.body);
    reply.held = std::move(into.held);
    return reply;
}

// splitmix64's finisher: a bijection that spreads each bit of x over the whole word.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

}  // namespace

service_connection::service_connection() : handle(curl_easy_init()), outer(thread_connection) {
    if (!handle) throw failure("curl_easy_init failed");
    thread_connection = this;
}

service_connection::~service_connection() {
    thread_connection = outer;
    curl_easy_cleanup(handle);
    curl_slist_free_all(static_cast<curl_slist*>(headers));
}

std::string reply_text(service_reply&& reply) {
    if (reply.too_large) throw failure("回复超过 64 MiB");
    return to_utf8(std::move(reply.body), reply.charset);
}

void init_http() {
    // libcurl's many small blocks a request come from the threads' own caches of the heap.
    if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, std::free, cached_realloc, strdup,
                             cached_calloc) != CURLE_OK)
        throw failure("curl_global_init failed");
}

std::string idempotency_key(std::uint64_t run_secret, std::uint64_t ticket) {
    // word is a bijection of the ticket for one secret; all its 64 bits go into the
    // 122 bits the layout leaves free, so two tickets never share a key.
    const std::uint64_t word = mix(run_secret ^ mix(ticket));
    const std::uint64_t rest = word >> 4;
    const std::uint64_t high = (rest >> 12) << 16 | 0x4000 | (rest & 0xFFF);  // version 4
    const std::uint64_t low = std::uint64_t(0b10) << 62 |
                              (word & 0xF) << 58 |  // the RFC 4122 variant
                              (mix(word ^ run_secret) >> 6);
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) key += '-';
        const std::uint64_t half = i < 16 ? high : low;
        key += hex[(half >> (60 - 4 * (i % 16))) & 0xF];
    }
    return key;
}

std::string form_body(const ConfigMap& param) {
    std::string body;
    for (const auto& [key, value] : param.entries()) {
        if (key == "api" || key == "timeout" || key == "concurrency") continue;
        if (!body.empty()) body += '&';
        percent_encode(body, key);
        body += '=';
        percent_encode(body, form_value(value));
    }
    return body;
}

service_reply send_post(const ConfigMap& param, const console_io& console,
                        const post_options& options) {
    const ConfigValue* api = param.find("api");
    const ConfigValue* timeout = param.find("timeout");
    if (!api) throw failure("config.py 中没有 api");
    if (!timeout) throw failure("config.py 中没有 timeout");
    // The key as a quoted string, the header's form; a line end in it would begin a header of its
    // own.
    std::string key_header;
    if (!options.idempotency_key.empty()) {
        key_header = "Idempotency-Key: \"";
        for (char c : options.idempotency_key) {
            if (c < 0x20 || c > 0x7E)
                throw failure("Idempotency-Key 中有 ASCII 可打印字符以外的字符");
            if (c == '"' || c == '\\') key_header += '\\';
            key_header += c;
        }
        key_header += '"';
    }
    const std::string form = form_body(param);
    const ConfigValue* title = param.find("title");
    const std::string keyword =
        title && std::holds_alternative<std::string>(*title) ? std::get<std::string>(*title) : "";
    // A thread without its own connection gets one for this call.
    std::optional<service_connection> for_this_call;
    if (!thread_connection) for_this_call.emplace();
    fault kind = fault::keyword;
    std::string error;
    long status = 0;
    for (int tries = 0; tries < options.attempts; ++tries) {
        error.clear();
        if (std::optional<service_reply> reply =
                attempt(*api, *timeout, form, key_header, options, error, kind, status))
            return std::move(*reply);
        // A reply, though one it can't read: no retry line, and no other attempt.
        if (kind == fault::unreadable) throw unreadable_reply(error, status);
        print_line(console,
                   {visible("关键字 " + keyword + "：" + error), "60秒内未成功返回，重试中..."});
    }
    throw failure("服务在 " + std::to_string(options.attempts) + " 次尝试内没有回复" +
                      (error.empty() ? "" : "：" + error),
                  kind);
}
